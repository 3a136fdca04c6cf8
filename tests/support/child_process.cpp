/*
 * Starts a program with fork and exec, its standard streams on pipes, then feeds it, reads it and
 * waits for it. Pump does the reading: WaitForOutput and Wait call it in short slices, so the
 * child's pipes are emptied while the parent waits. Running reaps the child and keeps its status,
 * which Wait and Kill later return. A descriptor of -1 means closed, and the waiting loops use
 * that to tell that output has ended.
 */
#include "child_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace tirntest {

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll takes a negative timeout to mean wait forever.
int MillisecondsLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

} // namespace

// An early return leaves pid_ below 0 and the stream members at -1, so Started() is false and the
// other methods do nothing to a process.
ChildProcess::ChildProcess(const std::vector<std::string>& argv, const Options& options)
{
    int in[2];
    int out[2];
    int err[2];
    if (argv.empty() || pipe(in) != 0)
        return;
    if (pipe(out) != 0) {
        close(in[0]);
        close(in[1]);
        return;
    }
    if (pipe(err) != 0) {
        close(in[0]);
        close(in[1]);
        close(out[0]);
        close(out[1]);
        return;
    }
    // Only async-signal-safe calls after fork, so everything exec needs is
    // prepared here.
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> envText;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        // The '=' is part of the comparison: replacing PATH compares five characters, so PATHEXT
        // does not match and is kept.
        for (const auto& kv : options.env)
            replaced = replaced || entry.compare(0, kv.first.size() + 1, kv.first + "=") == 0;
        if (!replaced)
            envText.push_back(entry);
    }
    for (const auto& [name, value] : options.env)
        envText.push_back(name + "=" + value);
    std::vector<char*> envp;
    // Pointers are taken only after envText has stopped growing; a later reallocation would leave
    // them dangling.
    for (std::string& e : envText)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_ = fork();
    if (pid_ == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // The child must drop its copy of in[1] too, or it would never see end of file on its own
        // input.
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            close(fd);
        if (!options.workDir.empty() && chdir(options.workDir.c_str()) != 0)
            _exit(126);
        // An ignored signal stays ignored across exec, and the parent ignores SIGPIPE once it has
        // started a first child.
        signal(SIGPIPE, SIG_DFL);
        execvpe(args[0], args.data(), envp.data());
        // Reached only when exec fails. Started() is already true by then, so the failure shows up
        // as exit status 127 from Wait.
        _exit(127);
    }
    // While the parent held out[1] or err[1] open, reads from those pipes would never report end
    // of file.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (pid_ < 0) {
        close(in[1]);
        close(out[0]);
        close(err[0]);
        return;
    }
    in_ = in[1];
    outFd_ = out[0];
    errFd_ = err[0];
    // Pump reads until the pipe is empty, which on a blocking descriptor would hang at the last
    // read.
    fcntl(outFd_, F_SETFL, fcntl(outFd_, F_GETFL) | O_NONBLOCK);
    fcntl(errFd_, F_SETFL, fcntl(errFd_, F_GETFL) | O_NONBLOCK);
    // Process-wide: writing to a child that has gone then fails with EPIPE, and Write returns
    // false instead of the test dying.
    signal(SIGPIPE, SIG_IGN);
}

ChildProcess::~ChildProcess()
{
    if (pid_ > 0 && !reaped_)
        Kill();
    CloseInput();
    if (outFd_ >= 0)
        close(outFd_);
    if (errFd_ >= 0)
        close(errFd_);
}

bool ChildProcess::Write(const std::string& data)
{
    size_t done = 0;
    while (in_ >= 0 && done < data.size()) {
        // A pipe may take only part of the data, so the loop goes on from what was accepted.
        const ssize_t n = write(in_, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return in_ >= 0;
}

void ChildProcess::CloseInput()
{
    if (in_ >= 0)
        close(in_);
    in_ = -1;
}

void ChildProcess::Pump(int timeoutMs)
{
    pollfd fds[2];
    int n = 0;
    if (outFd_ >= 0)
        fds[n++] = {outFd_, POLLIN, 0};
    if (errFd_ >= 0)
        fds[n++] = {errFd_, POLLIN, 0};
    if (n == 0) {
        // With both streams closed there is nothing to poll; the short sleep keeps Wait from
        // spinning on a child that still runs.
        if (timeoutMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs < 20 ? timeoutMs : 20));
        return;
    }
    if (poll(fds, static_cast<nfds_t>(n), timeoutMs) <= 0)
        return;
    for (int i = 0; i < n; ++i) {
        if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
            continue;
        // A reference to the member, so that setting it to -1 below marks the stream closed for
        // the other methods.
        int& fd = fds[i].fd == outFd_ ? outFd_ : errFd_;
        std::string& sink = fds[i].fd == outFd_ ? out_ : err_;
        char buf[8192];
        for (;;) {
            const ssize_t got = read(fd, buf, sizeof buf);
            if (got > 0) {
                sink.append(buf, static_cast<size_t>(got));
                continue;
            }
            // Zero is end of file. EAGAIN means drained for now, and EINTR leaves the descriptor
            // open for the next Pump.
            if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                close(fd);
                fd = -1;
            }
            break;
        }
    }
}

bool ChildProcess::WaitForOutput(const std::string& text, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    // Searches all output so far, so text that came earlier or was split over two reads is found,
    // even with a zero timeout.
    while (out_.find(text) == std::string::npos) {
        if (Clock::now() >= deadline || (outFd_ < 0 && errFd_ < 0))
            return false;
        Pump(MillisecondsLeft(deadline) < 50 ? MillisecondsLeft(deadline) : 50);
    }
    return true;
}

// Once reaped, the pid may be reused by the system, so reaped_ keeps it from being waited for or
// killed again.
bool ChildProcess::Running()
{
    if (pid_ <= 0 || reaped_)
        return false;
    int status = 0;
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
        reaped_ = true;
        // A child ended by SIGKILL, signal 9, gives 128 + 9 = 137.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return false;
    }
    return r == 0;
}

int ChildProcess::Wait(std::chrono::milliseconds timeout)
{
    if (pid_ <= 0)
        return -1;
    const auto deadline = Clock::now() + timeout;
    while (Running()) {
        if (Clock::now() >= deadline)
            return -1;
        Pump(MillisecondsLeft(deadline) < 20 ? MillisecondsLeft(deadline) : 20);
    }
    // What the child wrote before it ended is still in the pipes.
    while (outFd_ >= 0 || errFd_ >= 0)
        Pump(100);
    return status_;
}

// Gives 137 as a rule, or the child's own status if it ended before the signal; a child already
// reaped just returns its stored status.
int ChildProcess::Kill()
{
    if (pid_ > 0 && !reaped_)
        kill(pid_, SIGKILL);
    return Wait(std::chrono::seconds(10));
}

int FreeLoopbackPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = -1;
    // The port in addr is still 0, which lets the kernel choose one; getsockname then reads the
    // choice back.
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    close(fd);
    return port;
}

std::string WaitForFileLine(const std::string& path, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        std::ifstream in(path);
        std::stringstream content;
        content << in.rdbuf();
        const std::string text = content.str();
        // The closing newline marks the line as complete. A file that does not exist yet reads as
        // empty, so it is simply tried again.
        if (!text.empty() && text.back() == '\n')
            return text;
        if (Clock::now() >= deadline)
            return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace tirntest
