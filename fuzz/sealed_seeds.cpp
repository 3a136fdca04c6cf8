// Writes the seeds of the two sealed-message targets: per mode, a clean
// handshake of our client and server as the targets run it, with the
// sender's own plaintexts of the records the input replaces written out
// as the entries (so each seed replays the real handshake). Built and run
// by hand (see fuzz/CMakeLists.txt).
#include <cstdio>
#include <string>
#include <vector>

#include "sealed_fuzz.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s <fuzz/corpus directory>\n", argv[0]);
        return 2;
    }
    int bad = 0;
    for (const bool serverSends : {true, false}) {
        for (uint8_t mode = 0; mode < sealfuzz::kModeCount; mode++) {
            std::vector<sealfuzz::Bytes> plaintexts;
            const bool clean = sealfuzz::RunInput(&mode, 1, serverSends, &plaintexts);
            const sealfuzz::Bytes seed = sealfuzz::Seed(mode, plaintexts);
            // the seed replayed finishes with the same plaintexts again
            std::vector<sealfuzz::Bytes> again;
            const bool replayed = sealfuzz::RunInput(seed.data(), seed.size(), serverSends, &again);
            const bool same = clean && replayed && !plaintexts.empty() && again == plaintexts;
            bad += same ? 0 : 1;
            const std::string path = std::string(argv[1])
                + (serverSends ? "/sealed_client" : "/sealed_server") + "/mode" + std::to_string(mode)
                + ".bin";
            FILE* f = fopen(path.c_str(), "wb");
            if (f == nullptr || fwrite(seed.data(), 1, seed.size(), f) != seed.size() || fclose(f) != 0)
                return 1;
            printf("%s mode %u: %zu records, %zu bytes%s\n", serverSends ? "server sends" : "client sends",
                mode, plaintexts.size(), seed.size(),
                same ? "; replay finishes" : "; replay differs or stops");
            // and one with a message after the handshake: a KeyUpdate that
            // asks for one back (TLS 1.3), a HelloRequest (TLS 1.2)
            plaintexts.push_back(sealfuzz::ModeOf(mode).tls13 ? sealfuzz::Bytes {24, 0, 0, 1, 1}
                                                              : sealfuzz::Bytes {0, 0, 0, 0});
            const sealfuzz::Bytes after = sealfuzz::Seed(mode, plaintexts);
            f = fopen((path.substr(0, path.size() - 4) + "_after.bin").c_str(), "wb");
            if (f == nullptr || fwrite(after.data(), 1, after.size(), f) != after.size() || fclose(f) != 0)
                return 1;
        }
    }
    TirnSSL_Cleanup();
    return bad == 0 ? 0 : 1;
}
