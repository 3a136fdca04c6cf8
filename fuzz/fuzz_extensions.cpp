// The hello-extension parser and the version pre-scan over arbitrary
// extension blocks. The first byte picks who reads the block and in which
// message: a server's ClientHello at each version, or a client's
// ServerHello, HelloRetryRequest, EncryptedExtensions, CertificateRequest or
// certificate entry after its own hello. What a block leaves behind is then
// written back out the way the handshake would (the server's answers, the
// client's next hello), and each of those blocks must be as long as its
// size said.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/internal.h"
#include "extensions/extension.h"
#include "keys/key_share.h"
#include "keys/suites.h"
#include "tirnssl/ssl.h"

namespace {

namespace M = tirn::ExtensionMessage;

enum class Method { Tls11, Tls12, Tls13, Any };

struct Role {
    Method method;
    bool server;
    uint8_t msg;
};

const Role kRoles[] = {
    {Method::Tls13, true, M::kClientHello},
    {Method::Any, true, M::kClientHello},
    {Method::Tls12, true, M::kClientHello},
    {Method::Tls11, true, M::kClientHello},
    {Method::Tls13, false, M::kServerHello},
    {Method::Any, false, M::kServerHello},
    {Method::Tls13, false, M::kHelloRetryRequest},
    {Method::Tls13, false, M::kEncryptedExtensions},
    {Method::Tls13, false, M::kCertificateRequest},
    {Method::Tls13, false, M::kCertificate},
    {Method::Tls12, false, M::kServerHello},
};
constexpr size_t kRoleCount = sizeof kRoles / sizeof kRoles[0];

SslMethod* MethodOf(Method m)
{
    switch (m) {
    case Method::Tls11: return TirnSSL_Tls11ClientMethod();
    case Method::Tls12: return TirnSSL_Tls12ClientMethod();
    case Method::Tls13: return TirnSSL_Tls13ClientMethod();
    case Method::Any: break;
    }
    return TirnSSL_AnyVersionClientMethod();
}

// One context per method, made once; servers are client connections
// turned round, which is all the parser needs of them.
SslContext* ContextOf(Method m)
{
    static SslContext* contexts[4] = {};
    SslContext*& ctx = contexts[static_cast<int>(m)];
    if (ctx == nullptr)
        ctx = TirnSSL_CTX_New(MethodOf(m));
    return ctx;
}

// A block is sized, written into exactly that room, and must fill it.
void WriteBack(SslConnection* conn, bool request, uint8_t msg)
{
    uint32_t size = 0;
    const int sized = request ? tirn::GetExtensionRequestSize(conn, msg, &size)
                              : tirn::GetExtensionResponseSize(conn, msg, &size);
    if (sized != 0)
        return;
    std::vector<uint8_t> out(size + 1);
    uint32_t written = 0;
    const int ret = request ? tirn::WriteExtensionRequest(conn, out.data(), size, msg, &written)
                            : tirn::WriteExtensionResponse(conn, out.data(), size, msg, &written);
    if (ret != 0 || written != size)
        abort();
}

void Answer(SslConnection* conn)
{
    const bool tls13 = conn->version.minor >= tirn::kTls13Minor;
    int retry = 0;
    if (tls13 && tirn::ChooseKeyShare(conn, &retry) != 0)
        return;
    conn->suite[0] = tls13 ? tirn::kTls13SuiteByte : 0xc0;
    conn->suite[1] = tls13 ? 0x01 : 0x13;
    tirn::SetCipherSpec(conn);
    WriteBack(conn, false, retry ? M::kHelloRetryRequest : M::kServerHello);
    if (tls13) {
        WriteBack(conn, false, M::kEncryptedExtensions);
        WriteBack(conn, false, M::kCertificate);
        WriteBack(conn, true, M::kCertificateRequest);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const Role& role = kRoles[data[0] % kRoleCount];
    SslContext* ctx = ContextOf(role.method);
    if (ctx == nullptr)
        return 0;
    SslConnection* conn = TirnSSL_NewConnection(ctx);
    if (conn == nullptr)
        return 0;
    if (role.server) {
        tirn::SetOption(conn, tirn::Option::Side, tirn::kSideServer);
        tirn::ClearOption(conn, tirn::Option::ExtendedMasterSecret);
    }
    // the block alone, in a buffer of its own size
    const size_t n = size - 1 > 0xffff ? 0xffff : size - 1;
    std::vector<uint8_t> block(data + 1, data + 1 + n);
    const uint8_t* input = block.empty() ? data : block.data();
    tirn::SslSuites peer{};
    int ret = tirn::PopulateExtensions(conn, role.server);
    const bool scans = role.msg != M::kEncryptedExtensions && role.msg != M::kCertificate &&
                       role.msg != M::kCertificateRequest && role.method != Method::Tls11 &&
                       role.method != Method::Tls12;
    if (ret == 0 && scans) {
        int found = 0;
        ret = tirn::PreScanSupportedVersions(conn, input, static_cast<uint16_t>(n), role.msg, &found);
    }
    if (ret == 0)
        ret = tirn::ParseExtensions(conn, input, static_cast<uint16_t>(n), role.msg, &peer);
    tirn::ExtensionFailureAlert(ret);
    if (ret == 0 && role.server)
        Answer(conn);
    if (ret == 0 && !role.server && tirn::PopulateExtensions(conn, false) == 0)
        WriteBack(conn, true, M::kClientHello);
    TirnSSL_FreeConnection(conn);
    return 0;
}
