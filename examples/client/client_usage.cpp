/*
 * Prints the client's help text from one of two parallel string tables, filling in the defaults
 * from client_usage.h. PrintClientUsage picks a table once and walks it with one running index:
 * the first twelve entries are printed one by one, because some of them are followed by a number
 * or a default value, and a loop prints the rest as they stand. The tables and that sequence of
 * calls are tied together by position alone. Moving an entry among the first twelve therefore
 * means changing both tables and the calls.
 */
#include "client_usage.h"

#include <cstdio>

#include "example_common.h"
#include "tirnssl/info.h"

namespace {

// Sizes both tables and bounds the final loop. One initializer too many fails to compile, but one
// too few leaves a null pointer at the end of the table, which the loop would hand to printf, so
// this number must follow every added or removed entry.
constexpr int kEntries = 40;
// The RSA key size the usage reports for this build.
constexpr int kMaxRsaBits = 2048;

// Second half of the -H entry, shared by both tables because it holds nothing to translate. It has
// to stay directly after the -H line, whose bracket it closes.
constexpr const char* kLoadSslLine = "                            loadSSL, disallowETM]\n";

// Entries that end in a newline are complete. Those without one, such as "default" or the RSA
// line, rely on PrintClientUsage to add the value and the line end.
constexpr const char* kEnglishEntries[kEntries] = {
    " NOTE: All files relative to TirnSSL home dir\n",
    "Max RSA key size in bits for build is set at : ",
    "-? <num>    Help, print this usage\n            0: English, 1: Japanese\n--help      Help, in English\n",
    "-h <host>   Host to connect to, default",
    "-p <num>    Port to connect on, not 0, default",
    "-v <num>    SSL version [0-4], SSLv3(0) - TLS1.3(4)), default",
    "-V          Prints valid ssl version numbers, SSLv3(0) - TLS1.3(4)\n",
    "-l <str>    Cipher suite list (: delimited)\n",
    "-c <file>   Certificate file,           default",
    "-k <file>   Key file,                   default",
    "-A <file>   Certificate Authority file, default",
    "-Z <num>    Minimum DH key bits,        default",
    "-b <num>    Benchmark <num> connections and print stats\n",
    "-B <num>    Benchmark throughput using <num> bytes and print stats\n",
    "-d          Disable peer checks\n",
    "-D          Override Date Errors example\n",
    "-e          List Every cipher suite available, \n",
    "-g          Send server HTTP GET\n",
    "-u          Use UDP DTLS, add -v 2 for DTLSv1, -v 3 for DTLSv1.2 (default)\n",
    "-m          Match domain name in cert\n",
    "-N          Use Non-blocking sockets\n",
    "-r          Resume session\n",
    "-w          Wait for bidirectional shutdown\n",
    "-M <prot>   Use STARTTLS, using <prot> protocol (smtp)\n",
    "-f          Fewer packets/group messages\n",
    "-x          Disable client cert/key loading\n",
    "-X          Driven by eXternal test case\n",
    "-j          Use verify callback override\n",
    "-n          Disable Extended Master Secret\n",
    "-H <arg>    Internal tests [defCipherList, exitWithRet, verifyFail, useSupCurve,\n",
    kLoadSslLine,
    "-J          Use HelloRetryRequest to choose group for KE\n",
    "-K          Key Exchange for PSK not using (EC)DHE\n",
    "-I          Update keys and IVs before sending data\n",
    "-y          Key Share with FFDHE named groups only\n",
    "-Y          Key Share with ECC named groups only\n",
    "-1 <num>    Display a result by specified language.\n            0: English, 1: Japanese\n",
    "-2          Disable DH Prime check\n",
    "-6          Simulate WANT_WRITE errors on every other IO send\n",
    "-7          Set minimum downgrade protocol version [0-4]  SSLv3(0) - TLS1.3(4)\n",
};

// Must match the English table entry for entry: the same option at the same index, and the same
// choice of ending with or without a newline.
constexpr const char* kJapaneseEntries[kEntries] = {
    " 注意: ファイルはすべて TirnSSL のホームディレクトリからの相対パスです\n",
    "このビルドの RSA 鍵の最大ビット数 : ",
    "-? <num>    ヘルプ、この使い方を表示する\n            0: 英語、1: 日本語\n--ヘルプ    日本語で使い方を表示する\n",
    "-h <host>   接続先のホスト、既定値",
    "-p <num>    接続先のポート、0 以外、既定値",
    "-v <num>    SSL バージョン [0-4], SSLv3(0) - TLS1.3(4)), 既定値",
    "-V          有効な SSL バージョン番号を表示する, SSLv3(0) - TLS1.3(4)\n",
    "-l <str>    暗号スイートのリスト (: 区切り)\n",
    "-c <file>   証明書ファイル、            既定値",
    "-k <file>   鍵ファイル、                既定値",
    "-A <file>   認証局ファイル、            既定値",
    "-Z <num>    DH 鍵の最小ビット数、       既定値",
    "-b <num>    <num> 回の接続を計測し、統計を表示する\n",
    "-B <num>    <num> バイトでスループットを計測し、統計を表示する\n",
    "-d          相手の検査を無効にする\n",
    "-D          日付エラーを無視する例\n",
    "-e          利用できる暗号スイートをすべて表示する, \n",
    "-g          サーバーに HTTP GET を送る\n",
    "-u          UDP DTLS を使う。DTLSv1 には -v 2、DTLSv1.2 には -v 3 (既定値) を加える\n",
    "-m          証明書のドメイン名を照合する\n",
    "-N          ノンブロッキングソケットを使う\n",
    "-r          セッションを再開する\n",
    "-w          双方向のシャットダウンを待つ\n",
    "-M <prot>   <prot> プロトコルで STARTTLS を使う (smtp)\n",
    "-f          パケットを減らす/メッセージをまとめる\n",
    "-x          クライアントの証明書と鍵を読み込まない\n",
    "-X          外部のテストケースから動かす\n",
    "-j          検証コールバックで判定を上書きする\n",
    "-n          拡張マスターシークレットを無効にする\n",
    "-H <arg>    内部テスト [defCipherList, exitWithRet, verifyFail, useSupCurve,\n",
    kLoadSslLine,
    "-J          鍵交換のグループを HelloRetryRequest で選ぶ\n",
    "-K          (EC)DHE を使わない PSK の鍵交換\n",
    "-I          データを送る前に鍵と IV を更新する\n",
    "-y          FFDHE の名前付きグループだけで鍵共有する\n",
    "-Y          ECC の名前付きグループだけで鍵共有する\n",
    "-1 <num>    指定した言語で結果を表示する\n            0: 英語、1: 日本語\n",
    "-2          DH の素数検査を無効にする\n",
    "-6          IO の送信を一回おきに WANT_WRITE エラーにする\n",
    "-7          ダウングレードの最小プロトコルバージョンを設定する [0-4]  SSLv3(0) - TLS1.3(4)\n",
};

} // namespace

void PrintClientUsage(int language)
{
    const char* const* msg = language == kJapanese ? kJapaneseEntries : kEnglishEntries;
    int i = 0;
    // The index moves once per call, since two increments among the arguments of one call would
    // have no defined order. Entry 0 starts with a space, so it continues the version line.
    printf("%s%s%s", "TirnSSL client ", TirnSSL_LibraryVersionString(), msg[i++]);
    printf("%s", msg[i++]);
    printf("%d\n", kMaxRsaBits);
    printf("%s", msg[i++]);
    printf("%s %s\n", msg[i++], kDefaultHost);
    printf("%s %d\n", msg[i++], kDefaultPort);
    printf("%s %d\n", msg[i++], kDefaultVersion);
    printf("%s", msg[i++]);
    printf("%s", msg[i++]);
    printf("%s %s\n", msg[i++], kDefaultCertFile);
    printf("%s %s\n", msg[i++], kDefaultKeyFile);
    printf("%s %s\n", msg[i++], kDefaultCaFile);
    printf("%s %d\n", msg[i++], kDefaultMinDhBits);
    // Starts at index 12, the -b line, and runs to index 39. These entries carry their own
    // newlines and take no value.
    while (i < kEntries)
        printf("%s", msg[i++]);
}
