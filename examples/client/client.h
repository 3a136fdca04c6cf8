// The example client's settings and its connection paths: the normal
// connection (with STARTTLS and resumption), the connection benchmark and
// the throughput benchmark.
#pragma once

#include <cstddef>

#include "client_usage.h"
#include "tirnssl/ssl.h"

// Which TLS 1.3 key shares the client makes.
enum ShareMode {
    kShareBoth = 0,      // P-256 and FFDHE-2048
    kShareFfdheOnly = 1, // -y
    kShareEccOnly = 2,   // -Y
};

struct ClientSettings {
    const char* host = kDefaultHost;
    // The name the server's certificate must carry: the -h value, else the
    // loopback host's name.
    const char* checkName = "localhost";
    int port = kDefaultPort;
    int version = kDefaultVersion;
    bool negotiate = false; // -v d
    int minVersion = -1;    // -7, -1 when not given
    const char* cipherList = nullptr;
    const char* certFile = kDefaultCertFile;
    const char* keyFile = kDefaultKeyFile;
    const char* caFile = kDefaultCaFile;
    int minDhBits = kDefaultMinDhBits;
    int benchConnections = 0; // -b
    size_t benchBytes = 0;    // -B
    int block = 16384;
    int shareMode = kShareBoth;
    bool peerChecks = true;     // -d clears
    bool loadClientCert = true; // -x clears
    bool dhPrimeCheck = true;   // -2 clears
    bool smtp = false;          // -M smtp
    bool psk = false;           // -s
    bool datagram = false;      // -u
    bool httpGet = false;       // -g
    bool nonBlocking = false;   // -N, -6
    bool simulateWantWrite = false;
    bool resume = false;
    bool waitShutdown = false;
    bool groupMessages = false;
    bool verifyCallback = false; // -j
    bool disableEms = false;
    bool noKeyShares = false; // -J
    bool pskWithoutDhe = false;
    bool updateKeys = false; // -I
    // -H switches
    bool defCipherList = false;
    bool exitWithRet = false;
    bool useSupCurve = false;
    bool loadSsl = false;
    bool disallowEtm = false;

    bool Tls13() const { return version == 4 && !negotiate; }
    // -l names one suite that the connection must then run.
    bool SingleSuite() const;
    // -s and -x both leave out the client's own certificate and key.
    bool LoadsClientCert() const { return loadClientCert && !psk; }
};

// A TCP connection to host:port in *fd; ends the program when it fails.
void TcpConnect(int* fd, const char* host, int port);

// The normal path; its result is the body's.
int RunClientConnection(SslContext* ctx, const ClientSettings& s);
// -b: times count handshakes (and as many resumptions with -r), prints the
// averages and exits with status 0.
[[noreturn]] void ClientConnectionBenchmark(SslContext* ctx, const ClientSettings& s);
// -B: times sending and reading back the bytes, prints the report and
// exits with status 0; with exitWithRet it returns the last error class
// instead.
int ClientThroughputBenchmark(SslContext* ctx, const ClientSettings& s);

// Shared by the paths.
// TLS 1.3 key shares by mode; with setGroups the groups are narrowed to
// the shares made.
void SetClientKeyShares(SslConnection* conn, int mode, bool setGroups);
// The host check every connection makes unless -d turned peer checks off.
void SetHostCheck(SslConnection* conn, const ClientSettings& s);
// TirnSSL_connect until it completes or fails with a class other than a
// retry; 1 on success.
int BlockingConnect(SslConnection* conn);
// A write of size bytes retried while it would block; the write's result.
int WriteRetrying(SslConnection* conn, const void* data, int size);
