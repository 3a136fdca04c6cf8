// The example TLS client: connects to a host and port, runs the handshake,
// sends a greeting or an HTTP GET and prints the reply; or resumes the
// session on a second connection, times a series of handshakes, measures
// throughput, or opens the connection with SMTP STARTTLS first.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "client.h"
#include "example_common.h"
#include "tirnssl/ca_manager.h"
#include "tirnssl/credentials.h"
#include "tirnssl/info.h"
#include "tirnssl/keys.h"
#include "tirnssl/ssl.h"
#include "tirnssl/tls13.h"

namespace {

// Turns the command line into a ClientSettings and a configured SslContext, then runs one
// connection path with them. main brackets RunClient with the library's start and cleanup;
// RunClient parses the options, builds the context and hands it to a benchmark or the normal
// connection, which frees it. The verify action lives outside ClientSettings: RunClient sets a
// default, the parser may replace it and SetUpContext reads it, so those steps must keep their
// order. Bad options and failed setup end the process instead of returning.
constexpr const char* kOptionString =
    "?:ab:c:defgh:i;jk:l:mnop:q:rstu;v:wxyzA:B:CDE:F:GH:IJKL:M:NO:PQRS:TUVW:XYZ:01:23:4567:89@#";

// Long options return values above any single-byte letter, so they cannot collide with the letter
// cases in ParseOptions.
constexpr int kLongHelp = 256;
constexpr int kLongHelpJapanese = 257;
// GetOption is given no row count, so the null name has to stay last to end the table.
constexpr LongOption kLongOptions[] = {{"help", kLongHelp}, {"ヘルプ", kLongHelpJapanese}, {nullptr, 0}};

constexpr const char* kEccCaFile = "./certs/server-ecc.pem";
constexpr int kMaxBenchConnections = 1000000;

// These double as row numbers of kTestSwitches: kDefCipherList is 0 and so is its row. A switch
// added to one must take the same place in the other.
enum SwitchIndex {
    kDefCipherList,
    kExitWithRet,
    kVerifyFail,
    kVerifyInfo,
    kUseSupCurve,
    kLoadSsl,
    kDisallowEtm,
};
constexpr TestSwitch kTestSwitches[] = {
    {"defCipherList", 13, "Using default cipher list for testing"},
    {"exitWithRet", 11, "Skip exit() for testing"},
    {"verifyFail", 10, "Verify should fail"},
    {"verifyInfo", 10, "Verify should not override error"},
    {"useSupCurve", 11, "Attempting to test use supported curve"},
    {"loadSSL", 7, "Load cert/key into TirnSSL object"},
    {"disallowETM", 7, "Disallow Encrypt-Then-MAC"},
};

struct ClientArgs {
    int argc;
    char** argv;
    int result;
};

// The parser passes status 2 for a bad value or option. The text follows the language set so far,
// so a -1 counts only when it comes before the faulty option.
[[noreturn]] void UsageExit(int status)
{
    PrintClientUsage(Language());
    exit(status);
}

void PrintVersionChoices()
{
    printf("2:");
    printf("3:");
    printf("4:");
    printf("d(downgrade):");
    printf("\n");
}

void PrintCipherNames()
{
    char names[4096];
    if (TirnSSL_GetCipherList(names, static_cast<int>(sizeof names)) == 1)
        printf("%s\n", names);
}

// Two of the switches change the shared verify action and the others set a flag in s. That action
// holds a single value, so of -D, verifyFail and verifyInfo the last one given wins.
void ParseTestSwitch(const char* arg, ClientSettings& s)
{
    switch (MatchTestSwitch(arg, kTestSwitches, static_cast<int>(std::size(kTestSwitches)))) {
    case kDefCipherList:
        s.defCipherList = true;
        break;
    case kExitWithRet:
        s.exitWithRet = true;
        break;
    case kVerifyFail:
        SetVerifyAction(kVerifyFailAll);
        break;
    case kVerifyInfo:
        SetVerifyAction(kVerifyShowInfo);
        break;
    case kUseSupCurve:
        s.useSupCurve = true;
        break;
    case kLoadSsl:
        s.loadSsl = true;
        break;
    case kDisallowEtm:
        s.disallowEtm = true;
        break;
    default:
        UsageExit(2);
    }
}

void ParseOptions(const ClientArgs& args, ClientSettings& s)
{
    ResetOptionParser();
    for (;;) {
        const int ch = GetOption(args.argc, args.argv, kOptionString, kLongOptions);
        if (ch == kOptionEnd)
            break;
        const char* arg = gOptionArgument;
        switch (ch) {
        case '?':
            if (arg != nullptr)
                PrintClientUsage(ReadNumber(arg) == kJapanese ? kJapanese : kEnglish);
            else
                PrintClientUsage(Language());
            exit(0);
        case kLongHelp:
            PrintClientUsage(kEnglish);
            exit(0);
        case kLongHelpJapanese:
            PrintClientUsage(kJapanese);
            exit(0);
        case 'h':
            s.host = arg;
            s.checkName = arg;
            break;
        case 'p':
            s.port = ReadNumber(arg);
            // TcpConnect keeps just the low sixteen bits, so the test is made on those: 65536
            // masks to 0 and is refused like 0 itself.
            if ((s.port & 0xffff) == 0)
                FatalError("port number cannot be 0");
            break;
        case 'v':
            if (!ReadVersionOption(arg, &s.negotiate, &s.version))
                UsageExit(2);
            break;
        case 'V':
            PrintVersionChoices();
            exit(0);
        case '7':
            // 0 is a real choice here. SetUpContext tells it from an option that was not given by
            // the -1 that minVersion starts with.
            if (!ReadNumberIn(arg, 0, 4, &s.minVersion))
                UsageExit(2);
            break;
        case 'l':
            s.cipherList = arg;
            break;
        case 'e':
            PrintCipherNames();
            exit(0);
        case 'c':
            s.certFile = arg;
            break;
        case 'k':
            s.keyFile = arg;
            break;
        case 'A':
            s.caFile = arg;
            break;
        case 'Z':
            if (!ReadNumberIn(arg, 1, 16000, &s.minDhBits))
                UsageExit(2);
            break;
        case 'b':
            s.benchConnections = ReadNumber(arg);
            if (s.benchConnections < 0 || s.benchConnections > kMaxBenchConnections)
                UsageExit(2);
            break;
        case 'B':
            if (!ParseBenchmarkSize(arg, &s.benchBytes, &s.block))
                UsageExit(2);
            break;
        case 'd':
            s.peerChecks = false;
            break;
        case 'D':
            SetVerifyAction(kVerifyOverrideDate);
            break;
        case 'g':
            s.httpGet = true;
            break;
        case 'u':
            s.datagram = true;
            break;
        case 'm':
            // The host check is made by default; -m asks for it again.
            break;
        case 'N':
            s.nonBlocking = true;
            break;
        // Simulated write blocking goes with a non-blocking socket, so -6 sets both flags and
        // needs no -N beside it.
        case '6':
            s.nonBlocking = true;
            s.simulateWantWrite = true;
            break;
        case 'r':
            s.resume = true;
            break;
        case 'w':
            s.waitShutdown = true;
            break;
        case 'M':
            if (strncmp(arg, "smtp", 4) != 0)
                UsageExit(2);
            s.smtp = true;
            break;
        case 'f':
            s.groupMessages = true;
            break;
        case 'x':
            s.loadClientCert = false;
            break;
        case 'j':
            s.verifyCallback = true;
            break;
        case 'n':
            s.disableEms = true;
            break;
        case 'J':
            s.noKeyShares = true;
            break;
        case 'K':
            s.pskWithoutDhe = true;
            break;
        case 'I':
            s.updateKeys = true;
            break;
        case 'y':
            s.shareMode = kShareFfdheOnly;
            break;
        case 'Y':
            s.shareMode = kShareEccOnly;
            break;
        case 's':
            s.psk = true;
            break;
        case 'S':
            if (strncmp(arg, "check", 5) == 0) {
                printf("SNI is: OFF\n");
                exit(0);
            }
            break;
        case 'z':
            TirnSSL_GetObjectSize();
            break;
        case '1':
            SetLanguage(ReadNumber(arg));
            break;
        case '2':
            s.dhPrimeCheck = false;
            break;
        case 'H':
            ParseTestSwitch(arg, s);
            break;
        case 'E':
            UsageExit(2);
        case '#':
        case '@':
            ExitIntrospection();
        default:
            // The remaining letters of the option string are accepted and
            // ignored, with their values.
            break;
        }
    }
}

// negotiate takes precedence over version, whatever number that holds. Otherwise 2, 3 and 4 pick
// TLS 1.1, 1.2 and 1.3, and another number gives nullptr; SetUpContext has already turned away
// those below 2.
SslMethod* ClientMethod(const ClientSettings& s)
{
    if (s.negotiate)
        return TirnSSL_AnyVersionClientMethodEx(nullptr);
    switch (s.version) {
    case 2:
        return TirnSSL_Tls11ClientMethodEx(nullptr);
    case 3:
        return TirnSSL_Tls12ClientMethodEx(nullptr);
    case 4:
        return TirnSSL_Tls13ClientMethodEx(nullptr);
    default:
        return nullptr;
    }
}

// Frees the context before the message, as the failing step's cleanup.
[[noreturn]] void FailWithContext(SslContext* ctx, const char* message)
{
    TirnSSL_CTX_Free(ctx);
    FatalError(message);
}

SslContext* SetUpContext(const ClientSettings& s)
{
    // Datagram mode is refused outright, while the version number matters only when it is not
    // negotiated. Testing this before the context exists leaves nothing to free.
    if (s.datagram || (!s.negotiate && s.version < 2))
        FatalError("Bad SSL version");
    SslContext* ctx = TirnSSL_CTX_New(ClientMethod(s));
    if (ctx == nullptr)
        FatalError("unable to get ctx");

    if (s.minVersion >= 0)
        TirnSSL_CTX_SetMinVersion(ctx, s.minVersion);
    if (s.simulateWantWrite)
        TirnSSL_CTX_SetIOSend(ctx, SimulatedWantWriteSend);
    if (s.cipherList != nullptr && !s.defCipherList && TirnSSL_CTX_SetCipherList(ctx, s.cipherList) != 1)
        FailWithContext(ctx, "client can't set cipher list 1");
    if (s.groupMessages)
        TirnSSL_CTX_SetGroupMessages(ctx);
    if (TirnSSL_CTX_SetMinDhKeySize(ctx, s.minDhBits) != 1)
        FatalError("Error setting minimum DH key size");

    // With the loadSSL switch the context stays without a certificate, and RunClientConnection
    // loads the same files into its connection instead.
    if (s.LoadsClientCert() && !s.loadSsl) {
        if (TirnSSL_CTX_UseCertificateChainFile(ctx, s.certFile) != 1)
            FailWithContext(ctx, "can't load client cert file, check file and run from TirnSSL home dir");
        if (TirnSSL_CTX_UsePrivateKeyFile(ctx, s.keyFile, TIRN_FORMAT_PEM) != 1)
            FailWithContext(ctx, "can't load client private key file, check file and run from TirnSSL home dir");
    }

    const int action = GetVerifyAction();
    // -A replaces only the first file; the ECC one is loaded as well, and failure of either ends
    // the program. Both are left out for PSK, for -j and for verifyFail.
    if (!s.psk && !s.verifyCallback && action != kVerifyFailAll) {
        if (TirnSSL_CTX_LoadCaLocationsWithFlags(ctx, s.caFile, nullptr, 0) != 1)
            FatalError("can't load ca file, Please run from TirnSSL home dir");
        if (TirnSSL_CTX_LoadCaLocationsWithFlags(ctx, kEccCaFile, nullptr, 0) != 1)
            FatalError("can't load ecc ca file, Please run from TirnSSL home dir");
    }

    // The order of the branches decides between conflicting options. -j with -d still verifies
    // through the callback, while -d with -D turns verification off because the date override is
    // tested last. When no branch matches, the context keeps the library's own setting.
    if (s.verifyCallback || action == kVerifyFailAll || action == kVerifyShowInfo)
        TirnSSL_CTX_SetVerify(ctx, TIRN_VERIFY_PEER, ExampleVerifyCallback);
    else if (!s.peerChecks && !s.psk)
        TirnSSL_CTX_SetVerify(ctx, TIRN_VERIFY_NONE, nullptr);
    else if (!s.psk && action == kVerifyOverrideDate)
        TirnSSL_CTX_SetVerify(ctx, TIRN_VERIFY_PEER, ExampleVerifyCallback);

    if (s.disableEms && TirnSSL_CTX_DisableExtendedMasterSecret(ctx) != 1)
        FatalError("DisableExtendedMasterSecret failed");
    if (s.useSupCurve) {
        if (TirnSSL_CTX_UseSupportedGroup(ctx, 24) != 1)
            FatalError("unable to support secp384r1");
        if (TirnSSL_CTX_UseSupportedGroup(ctx, 23) != 1)
            FatalError("unable to support secp256r1");
        if (TirnSSL_CTX_UseSupportedGroup(ctx, 256) != 1)
            FatalError("unable to support FFDHE 2048");
    }
    if (s.pskWithoutDhe)
        TirnSSL_CTX_SetPskWithoutDhe(ctx);
    return ctx;
}

// Ownership of the context passes to the chosen path, so nothing is freed here. The default verify
// action has to be set before parsing, or it would overwrite what -D or -H chose.
int RunClient(ClientArgs* args)
{
    args->result = -1;
    SetVerifyAction(kVerifyWarnOnly);
    ClientSettings s;
    ParseOptions(*args, s);
    SslContext* ctx = SetUpContext(s);
    // This call does not return, so -b wins when -B is given too.
    if (s.benchConnections > 0)
        ClientConnectionBenchmark(ctx, s);
    if (s.benchBytes > 0)
        args->result = ClientThroughputBenchmark(ctx, s);
    else
        args->result = RunClientConnection(ctx, s);
    return args->result;
}

} // namespace

// Tells RunClientConnection whether the negotiated suite can be compared with the -l value. A
// colon means a list, so "A:B" gives false, as do a missing -l and the defCipherList switch, under
// which the -l value is not applied.
bool ClientSettings::SingleSuite() const
{
    return cipherList != nullptr && !defCipherList && strchr(cipherList, ':') == nullptr;
}

int main(int argc, char** argv)
{
    ClientArgs args{argc, argv, -1};
    // Cleanup runs only when RunClient returns, after its path has freed the context. Runs that
    // call exit, such as -b or -B without exitWithRet, do not come back here.
    TirnSSL_Init();
    FindTirnRoot();
    RunClient(&args);
    TirnSSL_Cleanup();
    return args.result;
}
