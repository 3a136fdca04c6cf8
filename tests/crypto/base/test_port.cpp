// Port layer: start count, whole-file loading, the directory walk, mutexes
// and the string helpers.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "alloc.h"
#include "process.h"
#include "tirncrypt/error.h"
#include "tirncrypt/memory.h"
#include "tirncrypt/port.h"

using tirntest::CountingAllocator;
using tirntest::ScratchDir;

// Exercises the port layer against a real filesystem, real threads and small tables: extra
// cleanups, whole-file loading, the file test, directory walks, mutexes and the string helpers.
// Files live in a scratch directory, and a counting allocator shows that buffers come from the
// hooks and are released on failure. The walk helper calls First and then Next until a non-zero
// result, where -1 is the plain end and TC_ERR_BAD_PATH an error. Output arguments often start as
// junk values, so a check for null or zero proves the call wrote them.
TEST(StartCount, NeverGoesBelowZero)
{
    EXPECT_EQ(TirnCrypt_Cleanup(), 0);
    EXPECT_EQ(TirnCrypt_Cleanup(), 0);
    EXPECT_EQ(TirnCrypt_Init(), 0);
    EXPECT_EQ(TirnCrypt_Cleanup(), 0);
}

TEST(FileLoad, LoadsWholeFileThroughTheAllocatorHooks)
{
    ScratchDir dir;
    std::string content(70000, '\0');
    // Gives 3, 10, 17 and so on; as 7 is odd, all 256 byte values appear, zeros included, so text
    // handling or a cut at a NUL would show.
    for (size_t i = 0; i < content.size(); i++)
        content[i] = static_cast<char>(i * 7 + 3);
    const std::string path = dir.Write("blob.bin", content);

    CountingAllocator alloc;
    uint8_t* buf = nullptr;
    size_t len = 0;
    ASSERT_EQ(tc_FileLoad(path.c_str(), &buf, &len), 0);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(len, content.size());
    EXPECT_EQ(memcmp(buf, content.data(), len), 0);
    // The one live block is the file buffer, which the caller owns and releases with TirnSSL_Free.
    EXPECT_EQ(alloc.Live(), 1);
    TirnSSL_Free(buf);
    EXPECT_EQ(alloc.Live(), 0);
    EXPECT_EQ(alloc.ForeignFrees(), 0);
}

TEST(FileLoad, BadInputTable)
{
    ScratchDir dir;
    const std::string empty = dir.Write("empty", "");
    const std::string missing = dir.Path() + "/missing";
    const std::string one = dir.Write("one", "x");
    uint8_t* buf;
    size_t len;

    struct Case {
        const char* what;
        const char* name;
        bool withBuf, withLen;
        int expect;
    } cases[] = {
        {"null name", nullptr, true, true, TC_ERR_BAD_ARG},
        {"null buffer output", one.c_str(), false, true, TC_ERR_BAD_ARG},
        {"null length output", one.c_str(), true, false, TC_ERR_BAD_ARG},
        {"missing file", missing.c_str(), true, true, TC_ERR_BAD_PATH},
        {"directory", dir.Path().c_str(), true, true, TC_ERR_BAD_PATH},
        {"empty file", empty.c_str(), true, true, TC_ERR_BUFFER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        buf = reinterpret_cast<uint8_t*>(1);
        len = 99;
        EXPECT_EQ(tc_FileLoad(c.name, c.withBuf ? &buf : nullptr, c.withLen ? &len : nullptr), c.expect);
        // The reset is checked only when the name and both outputs are given; null arguments are
        // held to the error code alone.
        if (c.withBuf && c.withLen && c.name != nullptr) {
            EXPECT_EQ(buf, nullptr);
            EXPECT_EQ(len, 0u);
        }
    }
}

TEST(FileLoad, NoMemoryKeepsTheSize)
{
    ScratchDir dir;
    const std::string path = dir.Write("f", "hello");
    CountingAllocator alloc;
    alloc.FailAt(1);
    uint8_t* buf = nullptr;
    size_t len = 0;
    EXPECT_EQ(tc_FileLoad(path.c_str(), &buf, &len), TC_ERR_MEMORY);
    EXPECT_EQ(buf, nullptr);
    // The size is reported even though no buffer could be had, so the length alone does not mean
    // success.
    EXPECT_EQ(len, 5u);
    EXPECT_EQ(alloc.Live(), 0);
}

TEST(FileLoad, ShortReadReleasesTheBuffer)
{
    // sysfs attributes claim a size of a page but read back far less.
    const char* candidates[] = {"/sys/kernel/mm/transparent_hugepage/enabled", "/sys/kernel/profiling",
                                "/sys/power/state", "/sys/kernel/uevent_seqnum"};
    const char* path = nullptr;
    for (const char* c : candidates) {
        struct stat st;
        // Takes the first readable regular file claiming more than 64 bytes, since the load must
        // get fewer bytes than the size it was told.
        if (stat(c, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 64 && access(c, R_OK) == 0) {
            path = c;
            break;
        }
    }
    if (path == nullptr)
        TIRN_IMPOSSIBLE_HERE() << "no sysfs file with an inflated size to force a short read";
    CountingAllocator alloc;
    uint8_t* buf = reinterpret_cast<uint8_t*>(1);
    size_t len = 0;
    // A short read gives -1, with the buffer freed and the output null.
    EXPECT_EQ(tc_FileLoad(path, &buf, &len), -1);
    EXPECT_EQ(buf, nullptr);
    EXPECT_EQ(alloc.Live(), 0);
}

TEST(FileExists, Table)
{
    ScratchDir dir;
    const std::string file = dir.Write("f", "x");
    const std::string missing = dir.Path() + "/nope";
    // Only a regular file gives 0. A directory and a device exist but give -1, while an absent
    // path has its own code.
    EXPECT_EQ(tc_FileExists(file.c_str()), 0);
    EXPECT_EQ(tc_FileExists(dir.Path().c_str()), -1);
    EXPECT_EQ(tc_FileExists("/dev/null"), -1);
    EXPECT_EQ(tc_FileExists(missing.c_str()), TC_ERR_BAD_PATH);
    EXPECT_EQ(tc_FileExists(nullptr), TC_ERR_BAD_ARG);
}

namespace {

// Collects every name of a walk; returns the final non-zero result.
int Walk(const std::string& path, std::vector<std::string>* names, ReadDirContext* ctx)
{
    char* name = nullptr;
    int ret = tc_ReadDirFirst(ctx, path.c_str(), &name);
    while (ret == 0) {
        // Copied at once, because name points into the context and the next step reuses that
        // space.
        names->push_back(name);
        ret = tc_ReadDirNext(ctx, path.c_str(), &name);
        if (ret != 0) {
            EXPECT_EQ(name, nullptr);
        }
    }
    return ret;
}

// The walk answers for the last entry it examined; "." and ".." are skipped
// entries too, and where they come in the stream is the filesystem's choice.
bool LastEntryIsLink(const std::string& path)
{
    DIR* d = opendir(path.c_str());
    std::string last;
    // Keeps the last name in stream order, skipping nothing, because the expected result depends
    // on which entry comes last.
    while (struct dirent* e = readdir(d))
        last = e->d_name;
    closedir(d);
    return last == "link";
}

} // namespace

TEST(ReadDir, WalkTable)
{
    ScratchDir root;
    const std::string subdirsOnly = root.Path() + "/subdirs";
    mkdir(subdirsOnly.c_str(), 0700);
    mkdir((subdirsOnly + "/a").c_str(), 0700);
    mkdir((subdirsOnly + "/b").c_str(), 0700);

    const std::string dangling = root.Path() + "/dangling";
    mkdir(dangling.c_str(), 0700);
    // The link itself exists but its target does not, so looking up the entry fails.
    ASSERT_EQ(symlink("/nonexistent/target", (dangling + "/link").c_str()), 0);

    const std::string twoFiles = root.Path() + "/two";
    mkdir(twoFiles.c_str(), 0700);
    root.Write("two/x.pem", "1");
    root.Write("two/y.pem", "2");
    mkdir((twoFiles + "/sub").c_str(), 0700);

    // A directory path of 250 characters: with a 4-character entry the name
    // would exceed the walk's limit.
    std::string longDir = root.Path() + "/";
    // Pads the path to exactly 250, so the scratch path and its slash must be shorter than that.
    // Adding "/abcd" gives 255 characters, or 256 with the NUL.
    longDir += std::string(250 - longDir.size(), 'd');
    ASSERT_EQ(longDir.size(), 250u);
    ASSERT_EQ(mkdir(longDir.c_str(), 0700), 0);
    {
        FILE* f = fopen((longDir + "/abcd").c_str(), "w");
        ASSERT_NE(f, nullptr);
        fclose(f);
    }

    struct Case {
        const char* what;
        std::string path;
        int expect;
        std::vector<std::string> names;
    } cases[] = {
        {"only subdirectories", subdirsOnly, -1, {}},
        {"dangling symlink", dangling, LastEntryIsLink(dangling) ? TC_ERR_BAD_PATH : -1, {}},
        {"two files and a subdirectory", twoFiles, -1, {twoFiles + "/x.pem", twoFiles + "/y.pem"}},
        {"name too long", longDir, TC_ERR_BAD_PATH, {}},
        {"missing directory", root.Path() + "/none", TC_ERR_BAD_PATH, {}},
        {"a file, not a directory", twoFiles + "/x.pem", TC_ERR_BAD_PATH, {}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        ReadDirContext ctx;
        // Junk bytes show that ReadDirFirst sets up the context itself and does not need it
        // zeroed.
        memset(&ctx, 0x5a, sizeof ctx);
        std::vector<std::string> names;
        EXPECT_EQ(Walk(c.path, &names, &ctx), c.expect);
        // Directory order is up to the filesystem, so the names are compared sorted.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.names);
        // Walk makes no close call of its own, so both the plain end and each error must have
        // closed the directory.
        EXPECT_EQ(ctx.dir, nullptr) << "directory left open";
    }
}

TEST(ReadDir, EarlyCloseAndBadArguments)
{
    ScratchDir root;
    root.Write("a", "1");
    root.Write("b", "2");
    ReadDirContext ctx;
    char* name = reinterpret_cast<char*>(1);
    ASSERT_EQ(tc_ReadDirFirst(&ctx, root.Path().c_str(), &name), 0);
    EXPECT_EQ(name, ctx.name);
    EXPECT_NE(ctx.dir, nullptr);
    tc_ReadDirClose(&ctx);
    EXPECT_EQ(ctx.dir, nullptr);
    // Closing twice, or closing null, must do nothing.
    tc_ReadDirClose(&ctx);
    tc_ReadDirClose(nullptr);

    name = reinterpret_cast<char*>(1);
    // The closed context has no directory, which Next reports as a bad argument while still
    // clearing the name.
    EXPECT_EQ(tc_ReadDirNext(&ctx, root.Path().c_str(), &name), TC_ERR_BAD_ARG) << "walk already closed";
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(tc_ReadDirFirst(nullptr, root.Path().c_str(), &name), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_ReadDirFirst(&ctx, nullptr, &name), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_ReadDirNext(nullptr, root.Path().c_str(), &name), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_ReadDirFirst(&ctx, root.Path().c_str(), nullptr), 0) << "name output is optional";
    tc_ReadDirClose(&ctx);
}

TEST(Mutex, LockAndAllocate)
{
    Mutex m;
    ASSERT_EQ(tc_InitMutex(&m), 0);
    int counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; i++) {
                // Without the lock, concurrent increments could be lost and the total fall below 4
                // * 10000. A failed ASSERT leaves only this thread's function, so it too would
                // show as a low count.
                ASSERT_EQ(tc_LockMutex(&m), 0);
                counter++;
                ASSERT_EQ(tc_UnLockMutex(&m), 0);
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(counter, 40000);
    EXPECT_EQ(tc_FreeMutex(&m), 0);

    EXPECT_EQ(tc_InitMutex(nullptr), TC_ERR_MUTEX);
    EXPECT_EQ(tc_LockMutex(nullptr), TC_ERR_MUTEX);

    CountingAllocator alloc;
    Mutex* heap = tc_InitAndAllocMutex();
    ASSERT_NE(heap, nullptr);
    EXPECT_EQ(alloc.Live(), 1);
    EXPECT_EQ(tc_LockMutex(heap), 0);
    EXPECT_EQ(tc_UnLockMutex(heap), 0);
    // FreeMutex ends the mutex but not its memory, so the heap form needs TirnSSL_Free after it.
    EXPECT_EQ(tc_FreeMutex(heap), 0);
    TirnSSL_Free(heap);
    EXPECT_EQ(alloc.Live(), 0);

    alloc.FailAt(1);
    EXPECT_EQ(tc_InitAndAllocMutex(), nullptr);
    EXPECT_EQ(alloc.Live(), 0);
}

TEST(Strings, TokenisersTable)
{
    // The two differ on empty fields: for ",,a,,b" strtok skips runs of delimiters and gives two
    // tokens, while strsep returns each empty field and gives five.
    struct Case {
        const char* input;
        const char* delims;
        std::vector<std::string> strtokTokens;
        std::vector<std::string> strsepTokens;
    } cases[] = {
        {",,a,,b", ",", {"a", "b"}, {"", "", "a", "", "b"}},
        {"a,,b", ",", {"a", "b"}, {"a", "", "b"}},
        {"", ",", {}, {""}},
        {",,,", ",", {}, {"", "", "", ""}},
        {"one", ",", {"one"}, {"one"}},
        {"k=v;x", "=;", {"k", "v", "x"}, {"k", "v", "x"}},
        {"a b", "", {"a b"}, {"a b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("input \"") + c.input + "\" delims \"" + c.delims + "\"");
        // Each tokeniser gets its own copy, since both write NULs into the text.
        std::string s1 = c.input;
        std::vector<std::string> tokens;
        char* next = nullptr;
        for (char* t = tc_strtok(s1.data(), c.delims, &next); t != nullptr;
             t = tc_strtok(nullptr, c.delims, &next))
            tokens.push_back(t);
        EXPECT_EQ(tokens, c.strtokTokens);

        std::string s2 = c.input;
        tokens.clear();
        char* cursor = s2.data();
        for (char* t = tc_strsep(&cursor, c.delims); t != nullptr; t = tc_strsep(&cursor, c.delims))
            tokens.push_back(t);
        EXPECT_EQ(tokens, c.strsepTokens);
        // Null marks the end for strsep; this is how an empty input can give one empty token and
        // then stop.
        EXPECT_EQ(cursor, nullptr);
    }
}

TEST(Strings, StrtokContinuationPointer)
{
    char text[] = "a,,";
    char* next = reinterpret_cast<char*>(0x1);
    char* t = tc_strtok(text, ",", &next);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t, "a");
    // The comma at index 1 became the NUL, so the search goes on from index 2.
    EXPECT_EQ(next, text + 2);
    // Only delimiters remain: null, and the stored position stays.
    EXPECT_EQ(tc_strtok(nullptr, ",", &next), nullptr);
    EXPECT_EQ(next, text + 2);

    char last[] = "xy";
    next = nullptr;
    EXPECT_STREQ(tc_strtok(last, ",", &next), "xy");
    EXPECT_EQ(next, last + 2) << "a token running to the end leaves the position at the NUL";
    EXPECT_EQ(tc_strtok(nullptr, ",", nullptr), nullptr);
    EXPECT_EQ(tc_strsep(nullptr, ","), nullptr);
}

TEST(Strings, BoundedSearchTable)
{
    const char* hay = "abcdef";
    // A match must lie wholly within the first n characters: "cd" ends at index 3, so n = 3 misses
    // it and n = 4 finds it at 2. An empty needle matches at 0 even with n = 0.
    struct Case {
        const char* needle;
        unsigned n;
        int position; // -1 for no match
    } cases[] = {
        {"cd", 3, -1}, {"cd", 4, 2}, {"", 0, 0},    {"abcdef", 6, 0}, {"abcdef", 5, -1},
        {"ef", 100, 4}, {"efg", 100, -1}, {"a", 1, 0}, {"z", 6, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.needle) + " n=" + std::to_string(c.n));
        const char* r = mystrnstr(hay, c.needle, c.n);
        if (c.position < 0)
            EXPECT_EQ(r, nullptr);
        else
            EXPECT_EQ(r, hay + c.position);
    }
    // The scan stops at the haystack's NUL even when n is larger.
    const char shortHay[] = {'a', 'b', '\0', 'c', 'd'};
    EXPECT_EQ(mystrnstr(shortHay, "cd", 5), nullptr);
    EXPECT_EQ(mystrnstr(nullptr, "a", 3), nullptr);
}
