// The installer program itself, run as a child process: a run that cannot start ends with status 2
// and says on the standard error stream why. No display is needed: the one the child is given
// points at nothing, or is the platform's remote frame buffer, through which the test presses Esc
// on the message as a user would.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "testkit/tables/tables.h"

namespace {

namespace stdfs = std::filesystem;
using qrv::testkit::tables::TempDir;

// The longest the test waits for the child at any one point; a child still running then is
// killed, so the test never hangs.
constexpr int kPatienceMs = 60'000;

// The installer started in an empty kit folder with only the environment given, its standard error
// on a pipe.
class Child {
public:
    Child(const stdfs::path& dir, const std::vector<std::string>& args, const std::vector<std::string>& extra_env) {
        for (const char* d : {"kit", "config", "data", "runtime"}) stdfs::create_directories(dir / d);
        ::chmod((dir / "runtime").c_str(), 0700);
        const std::string binary = std::string(QRV_BINARY_DIR) + "/src/installer/app/qrv-install";
        std::vector<std::string> env = {"PATH=/usr/bin:/bin",
                                        "HOME=" + dir.string(),
                                        "XDG_CONFIG_HOME=" + (dir / "config").string(),
                                        "XDG_DATA_HOME=" + (dir / "data").string(),
                                        "XDG_RUNTIME_DIR=" + (dir / "runtime").string(),
                                        "QRV_DRIVES=C=" + (dir / "data").string()};
        env.insert(env.end(), extra_env.begin(), extra_env.end());
        // A sanitizer build's child reads its options, leak suppressions among them, as the test does.
        for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
            if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
        int err[2];
        if (::pipe(err) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(err[0]);
            ::dup2(err[1], 2);
            ::close(err[1]);
            if (::chdir((dir / "kit").c_str()) != 0) ::_exit(126);
            std::vector<char*> argv{const_cast<char*>(binary.c_str())};
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            std::vector<char*> envp;
            for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
            envp.push_back(nullptr);
            ::execve(binary.c_str(), argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(err[1]);
        err_ = err[0];
    }
    ~Child() {
        if (err_ >= 0) ::close(err_);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            reap();
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Reads the standard error until it holds text (true) or closes or the wait runs out (false).
    bool read_until(const std::string& text, int wait_ms = kPatienceMs) {
        while (err.find(text) == std::string::npos)
            if (!read_some(wait_ms)) return false;
        return true;
    }
    bool running() const {
        int status = 0;
        return pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == 0;
    }
    // Reads the standard error to its end and reaps the child; one that does not end within the
    // wait is killed. false when it was still running.
    bool end(int wait_ms = kPatienceMs) {
        while (read_some(wait_ms)) {
        }
        if (err_ >= 0 && !closed_) {
            ::kill(pid_, SIGKILL);
            reap();
            err += "\n[killed: it did not end]";
            return false;
        }
        reap();
        return true;
    }

    std::string err;
    int status = -1;  // the exit status; -1 when it did not exit
    int signal = 0;

private:
    bool read_some(int wait_ms) {
        if (err_ < 0 || closed_) return false;
        pollfd p{err_, POLLIN, 0};
        int ready;
        while ((ready = ::poll(&p, 1, wait_ms)) < 0 && errno == EINTR) {
        }
        if (ready <= 0) return false;
        char buf[4096];
        const ssize_t n = ::read(err_, buf, sizeof buf);
        if (n <= 0) {
            closed_ = true;
            return false;
        }
        err.append(buf, static_cast<std::size_t>(n));
        return true;
    }
    void reap() {
        if (pid_ <= 0) return;
        int st = 0;
        while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
        }
        if (WIFEXITED(st)) status = WEXITSTATUS(st);
        if (WIFSIGNALED(st)) signal = WTERMSIG(st);
        pid_ = -1;
    }

    pid_t pid_ = -1;
    int err_ = -1;
    bool closed_ = false;
};

const std::vector<std::string> kGood = {"26.01.070", "026.01.070", "2026"};
const std::vector<std::string> kRefused = {"26.1.70", "026.01.070", "2026"};
const std::string kArgumentsRefused =
    "qrv-install: the arguments were refused: expected the program version (NN.NN.NNN), the database version "
    "(NNN.NN.NNN) and the year (NNNN), got ";

TEST(InstallerProgram, ARunThatCannotStartEndsWithStatusTwoAndSaysWhy) {
    // Display :99 is one nobody serves here; a machine that serves it cannot show the case.
    if (stdfs::exists("/tmp/.X11-unix/X99")) GTEST_SKIP() << "an X server listens on display :99 here";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> env;
        std::vector<std::string> said;  // on the standard error stream
    } cases[] = {
        {"a display that is not there", kGood, {"DISPLAY=:99"},
         {"qrv-install: the display cannot be opened (DISPLAY=:99"}},
        {"a display that is not there, and arguments refused", kRefused, {"DISPLAY=:99"},
         {"qrv-install: the display cannot be opened (DISPLAY=:99",
          kArgumentsRefused + "\"26.1.70\" \"026.01.070\" \"2026\"."}},
        {"no display at all, and no arguments", {}, {},
         {"qrv-install: no display to show the installer on", kArgumentsRefused + "none."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Child child(dir.path(), c.args, c.env);
        EXPECT_TRUE(child.end()) << child.err;
        EXPECT_EQ(child.signal, 0) << child.err;
        EXPECT_EQ(child.status, 2) << child.err;
        for (const auto& s : c.said) EXPECT_NE(child.err.find(s), std::string::npos) << child.err;
        // Nothing was made in the kit: the run ended before it was looked at.
        EXPECT_TRUE(stdfs::is_empty(dir / "kit"));
    }
}

// A free port of the loopback interface, as the system hands one out.
std::optional<int> free_port() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return std::nullopt;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    std::optional<int> port;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(s);
    return port;
}

// A viewer of the remote frame buffer, as little of one as it takes to press keys.
class Viewer {
public:
    explicit Viewer(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
        // Protocol 3.3: the server's version, ours, no authentication, a shared session, and the
        // server's description of its frame buffer with its name.
        std::string got;
        if (!read(12, got) || got.rfind("RFB ", 0) != 0) return;
        if (!write("RFB 003.003\n")) return;
        if (!read(4, got) || got != std::string("\0\0\0\1", 4)) return;
        if (!write(std::string(1, '\1'))) return;
        if (!read(24, got)) return;
        const std::uint32_t name_length = (std::uint32_t(std::uint8_t(got[20])) << 24) |
                                          (std::uint32_t(std::uint8_t(got[21])) << 16) |
                                          (std::uint32_t(std::uint8_t(got[22])) << 8) | std::uint8_t(got[23]);
        ready_ = read(name_length, got);
    }
    ~Viewer() {
        if (fd_ >= 0) ::close(fd_);
    }
    Viewer(const Viewer&) = delete;
    Viewer& operator=(const Viewer&) = delete;

    bool ready() const { return ready_; }
    // A key pressed and let go; key is its X key symbol.
    bool press(std::uint32_t key) {
        for (char down : {'\1', '\0'}) {
            const char event[8] = {4, down, 0, 0, char(key >> 24), char(key >> 16), char(key >> 8), char(key)};
            if (!write(std::string(event, sizeof event))) return false;
        }
        return true;
    }

private:
    bool read(std::size_t n, std::string& out) {
        out.clear();
        while (out.size() < n) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, kPatienceMs) <= 0) return false;
            char buf[256];
            const ssize_t got = ::recv(fd_, buf, std::min(sizeof buf, n - out.size()), 0);
            if (got <= 0) return false;
            out.append(buf, static_cast<std::size_t>(got));
        }
        return true;
    }
    bool write(const std::string& bytes) {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }

    int fd_ = -1;
    bool ready_ = false;
};

// Refused arguments: the message stays until the user closes it, and then the run ends with
// status 2. The display is the platform's remote frame buffer, and the test the user at it.
TEST(InstallerProgram, RefusedArgumentsShowTheirMessageThenEndWithStatusTwo) {
    const auto port = free_port();
    ASSERT_TRUE(port);
    TempDir dir;
    Child child(dir.path(), kRefused, {"QT_QPA_PLATFORM=vnc:size=800x600:port=" + std::to_string(*port)});
    if (!child.read_until("QVncServer created on port")) {
        child.end();
        GTEST_SKIP() << "no remote frame buffer platform for Qt here: " << child.err;
    }
    Viewer viewer(*port);
    ASSERT_TRUE(viewer.ready()) << child.err;
    // The viewer is served from the message's own loop: the message is up, and it waits.
    EXPECT_TRUE(child.running()) << child.err;
    // Esc on the message, as often as it takes the window to take the keys (a handful of times at
    // most), each followed by a wait for the run to end.
    bool ended = false;
    for (int attempt = 0; attempt < 10 && !ended; ++attempt) {
        ASSERT_TRUE(viewer.press(0xff1b)) << child.err;
        ended = child.read_until(kArgumentsRefused, 1000);
    }
    EXPECT_TRUE(child.end()) << child.err;
    EXPECT_EQ(child.signal, 0) << child.err;
    EXPECT_EQ(child.status, 2) << child.err;
    EXPECT_NE(child.err.find(kArgumentsRefused + "\"26.1.70\" \"026.01.070\" \"2026\"."), std::string::npos)
        << child.err;
}

}  // namespace
