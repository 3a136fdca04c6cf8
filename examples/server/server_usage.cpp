/*
 * Prints the example server's command-line help to stdout in English or Japanese. Each language
 * has a table of text fragments, and one printing routine walks the chosen table with a single
 * running index, adding the library version and the default values at fixed positions. Both tables
 * therefore have to keep the same layout: an entry that moves in one of them ends up beside the
 * wrong default or loses its line break.
 */
#include "server_usage.h"

#include <cstdio>

#include "example_common.h"
#include "tirnssl/info.h"

namespace {

// Sizes both tables and ends the last print loop. An extra initializer fails to compile, but a
// missing one leaves a null pointer at the end of the table, which would then be passed to %s.
constexpr int kEntries = 36;

// Position decides how an entry is printed. Entries 2, 3, 5, 6, 7, 9 and 10 have no newline
// because the printer appends a default value and the line break; the others carry their own. One
// entry may span several lines, as entry 1 does, and one option may span two entries, as -H does
// at 26 and 27. A dropped comma would silently join two literals and shift all later entries.
constexpr const char* kEnglishEntries[kEntries] = {
    " NOTE: All files relative to TirnSSL home dir\n",
    "-? <num>    Help, print this usage\n            0: English, 1: Japanese\n--help      Help, in English\n",
    "-p <num>    Port to listen on, not 0, default",
    "-v <num>    SSL version [0-4], SSLv3(0) - TLS1.3(4)), default",
    "-l <str>    Cipher suite list (: delimited)\n",
    "-c <file>   Certificate file,           default",
    "-k <file>   Key file,                   default",
    "-A <file>   Certificate Authority file, default",
    "-R <file>   Create Ready file for external monitor default none\n",
    "-D <file>   Diffie-Hellman Params file, default",
    "-Z <num>    Minimum DH key bits,        default",
    "-d          Disable client cert check\n",
    "-b          Bind to any interface instead of localhost only\n",
    "-s          Use pre Shared keys\n",
    "-u          Use UDP DTLS, add -v 2 for DTLSv1, -v 3 for DTLSv1.2 (default)\n",
    "-f          Fewer packets/group messages\n",
    "-r          Allow one client Resumption\n",
    "-N          Use Non-blocking sockets\n",
    "-S <str>    Use Host Name Indication\n",
    "-w          Wait for bidirectional shutdown\n",
    "-x          Print server errors but do not close connection\n",
    "-i          Loop indefinitely (allow repeated connections)\n",
    "-e          Echo data mode (return raw bytes received)\n",
    "-B <num>    Benchmark throughput using <num> bytes and print stats\n",
    "-g          Return basic HTML web page\n",
    "-C <num>    The number of connections to accept, default: 1\n",
    "-H <arg>    Internal tests [defCipherList, exitWithRet, verifyFail, useSupCurve,\n",
    "                            loadSSL, disallowETM]\n",
    "-U          Update keys and IVs before sending\n",
    "-K          Key Exchange for PSK not using (EC)DHE\n",
    "-y          Pre-generate Key Share using FFDHE_2048 only\n",
    "-Y          Pre-generate Key Share using P-256 only \n",
    "-F          Send alert if no mutual authentication\n",
    "-1 <num>    Display a result by specified language.\n            0: English, 1: Japanese\n",
    "-6          Simulate WANT_WRITE errors on every other IO send\n",
    "-7          Set minimum downgrade protocol version [0-4]  SSLv3(0) - TLS1.3(4)\n",
};

// Entry 32 and the three after it describe -T here, so this table has no
// lines for -F, -1, -6 and -7.
constexpr const char* kJapaneseEntries[kEntries] = {
    " 注意: ファイルはすべて TirnSSL のホームディレクトリからの相対パスです\n",
    "-? <num>    ヘルプ、この使い方を表示する\n            0: 英語、1: 日本語\n--ヘルプ    日本語で使い方を表示する\n",
    "-p <num>    待ち受けるポート、0 以外、既定値",
    "-v <num>    SSL バージョン [0-4], SSLv3(0) - TLS1.3(4)), 既定値",
    "-l <str>    暗号スイートのリスト (: 区切り)\n",
    "-c <file>   証明書ファイル、            既定値",
    "-k <file>   鍵ファイル、                既定値",
    "-A <file>   認証局ファイル、            既定値",
    "-R <file>   外部モニタ用の準備完了ファイルを作る 既定値 なし\n",
    "-D <file>   Diffie-Hellman パラメータファイル、既定値",
    "-Z <num>    DH 鍵の最小ビット数、       既定値",
    "-d          クライアント証明書の検査を無効にする\n",
    "-b          ループバックだけでなくすべてのインターフェースで待ち受ける\n",
    "-s          事前共有鍵を使う\n",
    "-u          UDP DTLS を使う。DTLSv1 には -v 2、DTLSv1.2 には -v 3 (既定値) を加える\n",
    "-f          パケットを減らす/メッセージをまとめる\n",
    "-r          クライアントの再開を一度だけ許す\n",
    "-N          ノンブロッキングソケットを使う\n",
    "-S <str>    ホスト名表示を使う\n",
    "-w          双方向のシャットダウンを待つ\n",
    "-x          サーバーのエラーを表示するが接続は閉じない\n",
    "-i          無限に繰り返す (接続を繰り返し受け付ける)\n",
    "-e          エコーデータモード (受け取ったバイトをそのまま返す)\n",
    "-B <num>    <num> バイトでスループットを計測し、統計を表示する\n",
    "-g          簡単な HTML ウェブページを返す\n",
    "-C <num>    受け付ける接続の数、既定値: 1\n",
    "-H <arg>    内部テスト [defCipherList, exitWithRet, verifyFail, useSupCurve,\n",
    "                            loadSSL, disallowETM]\n",
    "-U          送信の前に鍵と IV を更新する\n",
    "-K          (EC)DHE を使わない PSK の鍵交換\n",
    "-y          FFDHE_2048 だけで鍵共有を事前に生成する\n",
    "-Y          P-256 だけで鍵共有を事前に生成する \n",
    "-T          ハンドシェイクの所要時間を表示する\n",
    "            (時間は段階ごとに\n",
    "             ミリ秒で\n",
    "             表示される)\n",
};

} // namespace

void PrintServerUsage(int language)
{
    // Any value other than kJapanese selects English, so an unknown language number still prints
    // help.
    const char* const* msg = language == kJapanese ? kJapaneseEntries : kEnglishEntries;
    int i = 0;
    // Entry 0 starts with a space, which separates it from the version string. Each call advances
    // i once, so the calls must stay in table order.
    printf("%s%s%s", "server ", TirnSSL_LibraryVersionString(), msg[i++]);
    printf("%s", msg[i++]);
    // The conversion has to suit the constant: %d for the port, version and key bits, %s for the
    // file names.
    printf("%s %d\n", msg[i++], kDefaultPort);
    printf("%s %d\n", msg[i++], kDefaultVersion);
    printf("%s", msg[i++]);
    printf("%s %s\n", msg[i++], kDefaultCertFile);
    printf("%s %s\n", msg[i++], kDefaultKeyFile);
    printf("%s %s\n", msg[i++], kDefaultCaFile);
    printf("%s", msg[i++]);
    printf("%s %s\n", msg[i++], kDefaultDhFile);
    printf("%s %d\n", msg[i++], kDefaultMinDhBits);
    // i is 11 here, after the eleven calls above, so this prints entries 11 to 32 and leaves i at
    // 33.
    while (i <= 32)
        printf("%s", msg[i++]);
    // This text is in neither table, so it appears in English for both languages and does not
    // advance i.
    printf("%s\n", "-2          Disable DH Prime check");
    // Prints the remaining entries, 33 to 35. Entries added at the end of both tables are picked
    // up here once kEntries grows.
    while (i < kEntries)
        printf("%s", msg[i++]);
}
