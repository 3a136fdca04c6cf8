// The client's usage text in English and Japanese.
#pragma once

// Defaults the usage shows; the client starts from the same values.
constexpr const char* kDefaultHost = "127.0.0.1";
constexpr int kDefaultPort = 11111;
constexpr int kDefaultVersion = 3;
constexpr int kDefaultMinDhBits = 1024;
constexpr const char* kDefaultCertFile = "./certs/client-cert.pem";
constexpr const char* kDefaultKeyFile = "./certs/client-key.pem";
constexpr const char* kDefaultCaFile = "./certs/ca-cert.pem";

// Prints the usage in language (1 Japanese, anything else English).
void PrintClientUsage(int language);
