// A program run as a child with its standard streams on pipes, every wait
// bounded, stopped through its own pid.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace tirntest {

class ChildProcess {
public:
    struct Options {
        std::string workDir;                                  // "" keeps the test's
        std::vector<std::pair<std::string, std::string>> env; // added or replaced
    };

    ChildProcess(const std::vector<std::string>& argv, const Options& options);
    explicit ChildProcess(const std::vector<std::string>& argv) : ChildProcess(argv, Options{}) {}
    // Kills a child still running and reaps it.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }

    // Writes to the child's standard input; false when it is closed.
    bool Write(const std::string& data);
    void CloseInput();

    // Reads the child's output until stdout holds text (true), the child
    // closes both streams or the timeout passes (false).
    bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout);
    // Waits for the child to end, reading its output meanwhile: its exit
    // status, 128 + the signal that ended it, or -1 on timeout (the child
    // is left running).
    int Wait(std::chrono::milliseconds timeout);
    // SIGKILL to the child's pid, then Wait.
    int Kill();
    bool Running();

    const std::string& Stdout() const { return out_; }
    const std::string& Stderr() const { return err_; }

private:
    // Reads what is there, waiting at most timeoutMs for something.
    void Pump(int timeoutMs);

    pid_t pid_ = -1;
    int in_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    int status_ = -1;
    bool reaped_ = false;
    std::string out_;
    std::string err_;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
int FreeLoopbackPort();

// Waits until the file exists and holds a full line; its content.
std::string WaitForFileLine(const std::string& path, std::chrono::milliseconds timeout);

} // namespace tirntest
