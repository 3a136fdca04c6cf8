// Shared pieces of the constant-time checks. Each check is a small program
// that runs under valgrind memcheck (see tirn_constant_time_test in
// tests/CMakeLists.txt): secrets are marked undefined, so any branch or
// memory address that depends on them is reported as a use of an
// uninitialised value, and valgrind's error exit code fails the test.
// Results are declassified only to compare them with what they should be.
#pragma once

#include <valgrind/memcheck.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

namespace tirntest::ct {

// From here on a branch or address that depends on these bytes is an error.
inline void MarkSecret(const void* p, size_t n)
{
    VALGRIND_MAKE_MEM_UNDEFINED(p, n);
}

template <class T>
void MarkSecret(const T& v)
{
    MarkSecret(&v, sizeof v);
}

// The bytes are public again (a result, or a value that is checked).
inline void Declassify(const void* p, size_t n)
{
    VALGRIND_MAKE_MEM_DEFINED(p, n);
}

template <class T>
void Declassify(const T& v)
{
    Declassify(&v, sizeof v);
}

inline int& Failures()
{
    static int count = 0;
    return count;
}

// A wrong result is reported and counted; the run goes on.
inline void Expect(bool ok, const char* what)
{
    if (!ok) {
        fprintf(stderr, "wrong result: %s\n", what);
        Failures()++;
    }
}

inline void Expect(bool ok, const std::string& what)
{
    Expect(ok, what.c_str());
}

// Runs one operation and reports how many valgrind errors it added, so a
// report in the log can be matched to the operation that made it.
template <class Fn>
void Section(const std::string& name, Fn fn)
{
    const unsigned before = VALGRIND_COUNT_ERRORS;
    fn();
    const unsigned added = VALGRIND_COUNT_ERRORS - before;
    printf("%-52s %s\n", name.c_str(), added == 0 ? "clean" : (std::to_string(added) + " errors").c_str());
    fflush(stdout);
}

// Whether the host's CPU lists every flag word in /proc/cpuinfo: valgrind
// hides some from CPUID (ADX) while running their instructions.
inline bool HostHasFlags(std::initializer_list<const char*> flags)
{
    FILE* f = fopen("/proc/cpuinfo", "r");
    if (f == nullptr)
        return false;
    char line[8192];
    bool found = false, all = false;
    while (!found && fgets(line, sizeof line, f) != nullptr) {
        if (strncmp(line, "flags", 5) != 0)
            continue;
        found = true;
        all = true;
        for (const char* flag : flags) {
            const std::string word = std::string(" ") + flag;
            const char* at = strstr(line, word.c_str());
            all = all && at != nullptr && (at[word.size()] == ' ' || at[word.size()] == '\n');
        }
    }
    fclose(f);
    return all;
}

// The check's main: exits 77 (skipped) when not under valgrind, else runs
// the body and fails on a wrong result or on any memcheck error.
template <class Body>
int Run(const char* name, Body body)
{
    if (!RUNNING_ON_VALGRIND) {
        printf("not running under valgrind: %s constant-time check skipped\n", name);
        return 77;
    }
    body();
    const unsigned errors = VALGRIND_COUNT_ERRORS;
    printf("%s constant-time check: %d wrong results, %u valgrind errors\n", name, Failures(), errors);
    return Failures() == 0 && errors == 0 ? 0 : 1;
}

} // namespace tirntest::ct
