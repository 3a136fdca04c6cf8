// Hello extensions as a context and a connection hold them: one node per
// type, the data by type, and the release of a whole list.
#ifndef TIRN_TLS_EXTENSIONS_EXTENSION_H
#define TIRN_TLS_EXTENSIONS_EXTENSION_H

#include <cstdint>

namespace tirn {

// One node per type; data by type (group nodes, point-format nodes,
// key-share slots, or the connection).
struct TlsExtension {
    int32_t type; // ExtensionType
    void* data;
    uint8_t respond;
    TlsExtension* next;
};

struct GroupNode {
    uint16_t group;
    GroupNode* next;
};

struct PointFormatNode {
    uint8_t format;
    PointFormatNode* next;
};

// One TLS 1.3 key share.
struct KeyShareSlot {
    uint16_t group;
    uint8_t* peerKey;
    uint16_t peerKeySz;
    void* key; // DhKey for FFDHE, EccKey for curves
    int32_t keySz;
    uint8_t* publicValue;
    uint32_t publicSz;
    uint8_t* privateValue;
    KeyShareSlot* next;
};

// Frees a hello-extension list with its nodes' data and clears the head.
void FreeExtensionList(TlsExtension** head);

} // namespace tirn

#endif
