// Port layer: the few operating-system services the crypto library and the
// TLS layer need. Also delivered alone as the relocatable object `port`, so
// this unit must not refer to any other library name than the allocator.
#include "tirncrypt/port.h"

#include <dirent.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "tirncrypt/error.h"
#include "tirncrypt/memory.h"

namespace {

int32_t initRefCount = 0;

// Longest "<dir>" + "<entry>" a walk accepts, so "<dir>/<entry>\0" fits.
constexpr size_t kMaxWalkNameChars = 253;

// Reads entries until a regular file is found or the stream ends. The result
// at the end is that of the last entry examined: -1 for one that is not a
// regular file, -244 for one whose status cannot be read; -1 when there was
// none at all.
int ScanDirectory(ReadDirContext* ctx, const char* path, char** name)
{
    const size_t pathLen = strlen(path);
    int result = -1;
    DIR* dir = static_cast<DIR*>(ctx->dir);
    while ((ctx->entry = readdir(dir)) != nullptr) {
        const char* entryName = ctx->entry->d_name;
        const size_t entryLen = strlen(entryName);
        if (pathLen + entryLen > kMaxWalkNameChars) {
            result = TC_ERR_BAD_PATH;
            break;
        }
        memcpy(ctx->name, path, pathLen);
        ctx->name[pathLen] = '/';
        memcpy(ctx->name + pathLen + 1, entryName, entryLen + 1);

        struct stat st;
        if (stat(ctx->name, &st) != 0) {
            result = TC_ERR_BAD_PATH;
            continue;
        }
        if (S_ISREG(st.st_mode)) {
            if (name != nullptr)
                *name = ctx->name;
            return 0;
        }
        result = -1;
    }
    closedir(dir);
    ctx->dir = nullptr;
    ctx->entry = nullptr;
    return result;
}

} // namespace

extern "C" {

int TirnCrypt_Init(void)
{
    initRefCount++;
    return 0;
}

int TirnCrypt_Cleanup(void)
{
    initRefCount--;
    if (initRefCount < 0)
        initRefCount = 0;
    return 0;
}

int tc_FileLoad(const char* fname, uint8_t** buf, size_t* bufLen)
{
    if (fname == nullptr || buf == nullptr || bufLen == nullptr)
        return TC_ERR_BAD_ARG;
    *buf = nullptr;
    *bufLen = 0;

    FILE* file = fopen(fname, "rb");
    if (file == nullptr)
        return TC_ERR_BAD_PATH;

    // A directory opens for reading on Linux but has no content to load.
    struct stat st;
    if (fstat(fileno(file), &st) != 0 || S_ISDIR(st.st_mode) || fseek(file, 0, SEEK_END) != 0) {
        fclose(file);
        return TC_ERR_BAD_PATH;
    }
    const long size = ftell(file);
    if (size < 0) {
        fclose(file);
        return TC_ERR_BAD_PATH;
    }
    rewind(file);
    if (size == 0) {
        fclose(file);
        return TC_ERR_BUFFER;
    }

    *bufLen = static_cast<size_t>(size);
    uint8_t* data = static_cast<uint8_t*>(TirnSSL_Malloc(static_cast<size_t>(size)));
    if (data == nullptr) {
        fclose(file);
        return TC_ERR_MEMORY;
    }
    int ret = 0;
    if (fread(data, 1, static_cast<size_t>(size), file) != static_cast<size_t>(size)) {
        // No partial file is handed out: the caller would not know how much is valid.
        TirnSSL_Free(data);
        *bufLen = 0;
        ret = -1;
    } else {
        *buf = data;
    }
    fclose(file);
    return ret;
}

int tc_FileExists(const char* fname)
{
    if (fname == nullptr)
        return TC_ERR_BAD_ARG;
    struct stat st;
    if (stat(fname, &st) != 0)
        return TC_ERR_BAD_PATH;
    return S_ISREG(st.st_mode) ? 0 : -1;
}

int tc_ReadDirFirst(ReadDirContext* ctx, const char* path, char** name)
{
    if (name != nullptr)
        *name = nullptr;
    if (ctx == nullptr || path == nullptr)
        return TC_ERR_BAD_ARG;

    memset(ctx, 0, sizeof(*ctx));
    ctx->dir = opendir(path);
    if (ctx->dir == nullptr)
        return TC_ERR_BAD_PATH;
    return ScanDirectory(ctx, path, name);
}

int tc_ReadDirNext(ReadDirContext* ctx, const char* path, char** name)
{
    if (name != nullptr)
        *name = nullptr;
    if (ctx == nullptr || path == nullptr || ctx->dir == nullptr)
        return TC_ERR_BAD_ARG;

    memset(ctx->name, 0, sizeof(ctx->name));
    return ScanDirectory(ctx, path, name);
}

void tc_ReadDirClose(ReadDirContext* ctx)
{
    if (ctx != nullptr && ctx->dir != nullptr) {
        closedir(static_cast<DIR*>(ctx->dir));
        ctx->dir = nullptr;
        ctx->entry = nullptr;
    }
}

int tc_InitMutex(Mutex* m)
{
    return (m != nullptr && pthread_mutex_init(m, nullptr) == 0) ? 0 : TC_ERR_MUTEX;
}

int tc_FreeMutex(Mutex* m)
{
    return (m != nullptr && pthread_mutex_destroy(m) == 0) ? 0 : TC_ERR_MUTEX;
}

int tc_LockMutex(Mutex* m)
{
    return (m != nullptr && pthread_mutex_lock(m) == 0) ? 0 : TC_ERR_MUTEX;
}

int tc_UnLockMutex(Mutex* m)
{
    return (m != nullptr && pthread_mutex_unlock(m) == 0) ? 0 : TC_ERR_MUTEX;
}

Mutex* tc_InitAndAllocMutex(void)
{
    Mutex* m = static_cast<Mutex*>(TirnSSL_Malloc(sizeof(Mutex)));
    if (m != nullptr && tc_InitMutex(m) != 0) {
        TirnSSL_Free(m);
        m = nullptr;
    }
    return m;
}

char* tc_strtok(char* str, const char* delim, char** nextp)
{
    if (str == nullptr && nextp != nullptr)
        str = *nextp;
    if (str == nullptr || *str == '\0')
        return nullptr;
    if (delim == nullptr)
        delim = "";

    str += strspn(str, delim);
    if (*str == '\0')
        return nullptr;

    char* token = str;
    str += strcspn(str, delim);
    if (*str != '\0')
        *str++ = '\0';
    if (nextp != nullptr)
        *nextp = str;
    return token;
}

char* tc_strsep(char** stringp, const char* delim)
{
    if (stringp == nullptr || *stringp == nullptr)
        return nullptr;
    char* start = *stringp;
    char* end = strpbrk(start, delim != nullptr ? delim : "");
    if (end != nullptr) {
        *end = '\0';
        *stringp = end + 1;
    } else {
        *stringp = nullptr;
    }
    return start;
}

char* mystrnstr(const char* s1, const char* s2, unsigned int n)
{
    if (s1 == nullptr || s2 == nullptr)
        return nullptr;
    const size_t needleLen = strlen(s2);
    if (needleLen == 0)
        return const_cast<char*>(s1);

    // strncmp stops at the haystack's NUL, so a short haystack is never overread.
    while (n >= needleLen && *s1 != '\0') {
        if (*s1 == *s2 && strncmp(s1, s2, needleLen) == 0)
            return const_cast<char*>(s1);
        s1++;
        n--;
    }
    return nullptr;
}

} // extern "C"
