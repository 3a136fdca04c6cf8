// The server's usage text in English and Japanese.
#pragma once

// Defaults the usage shows; the server starts from the same values.
constexpr int kDefaultPort = 11111;
constexpr int kDefaultVersion = 3;
constexpr int kDefaultMinDhBits = 1024;
constexpr const char* kDefaultCertFile = "./certs/server-cert.pem";
constexpr const char* kDefaultKeyFile = "./certs/server-key.pem";
constexpr const char* kDefaultCaFile = "./certs/client-cert.pem";
constexpr const char* kDefaultDhFile = "./certs/dh2048.pem";

// Prints the usage in language (1 Japanese, anything else English).
void PrintServerUsage(int language);
