// The frame's release routines for its two small pointer records.
#include <string.h>

#include "core/internal.h"
#include "tirncrypt/memory.h"

namespace tirn {

void FreeRecordPointer(PointerRecord* record)
{
    if (record == nullptr)
        return;
    TirnSSL_Free(record->data);
    record->data = nullptr;
}

// Without a heap hint the buffer is not the record's to free: it is only
// forgotten.
void ResetBufferRecord(void* heap, BufferRecord* record)
{
    if (record == nullptr)
        return;
    if (heap != nullptr)
        TirnSSL_Free(record->buffer);
    memset(record, 0, sizeof(*record));
}

} // namespace tirn
