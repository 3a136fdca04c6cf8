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
// The node of a type, or null.
TlsExtension* FindExtension(TlsExtension* head, int32_t type);
// Puts a new node of the type with the data at the head and releases an
// older node of that type further down with its data; 0 or TC_ERR_MEMORY
// (the data then stays the caller's).
int PushExtension(TlsExtension** head, int32_t type, void* data, TlsExtension** node);
// Unlinks the node of a type and frees it with its data; absent is fine.
void RemoveExtension(TlsExtension** head, int32_t type);
// Frees a key-share slot list: key objects, values (the private value
// wiped) and peer bytes (keys/key_share.cpp).
void FreeKeyShares(KeyShareSlot* slots);

} // namespace tirn

#endif
