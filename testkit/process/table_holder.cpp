/*
 * Runs a second process that opens a table through the engine and waits, talking to the test over
 * two pipes: up carries one byte once the table is open, and down carries the word to write and
 * let go. release() sends that word and reaps the child; the destructor kills it instead.
 * delete_first_record_during_its_swap installs a one-shot read hook that edits the table file in
 * place behind the engine's back.
 */
#include "testkit/process/table_holder.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <fstream>

#include "platform/fs/fs.h"
#include "platform/runtime/settings.h"

namespace qrv::testkit::process {
namespace {

bool read_byte(int fd, char& c) {
    ssize_t n;
    while ((n = ::read(fd, &c, 1)) < 0 && errno == EINTR) {
    }
    return n == 1;
}

int reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

}  // namespace

TableHolder::TableHolder(const std::filesystem::path& dbf, Writes writes, const std::filesystem::path& index,
                         Writes at_open) {
    int up[2], down[2];
    if (::pipe2(up, O_CLOEXEC) != 0) return;
    if (::pipe2(down, O_CLOEXEC) != 0) {
        ::close(up[0]);
        ::close(up[1]);
        return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
        ::close(up[0]);
        ::close(down[1]);
        int code = 0;
        // The holder is another program: nothing the test armed for this one reaches it.
        fs::reset_faults();
        try {
            rt::Settings settings;
            table::Workspace ws(settings);
            table::WorkArea& area = ws.use(dbf, "held", table::OpenMode{.shared = true});
            if (!index.empty()) area.ord_list_add(index);
            if (at_open) at_open(area);
            char c = 'y';
            (void)!::write(up[1], &c, 1);
            // End of file on down, when the test side closed its end without release(), skips the
            // writes and the child just exits.
            if (read_byte(down[0], c) && writes) {
                writes(area);
                area.commit();
            }
        } catch (const std::exception& e) {
            std::fprintf(stderr, "holder: %s\n", e.what());
            code = 2;
        }
        ::_exit(code);
    }
    ::close(up[1]);
    ::close(down[0]);
    char c = 0;
    // No byte means the child ended before the table was open, through an exception or a crash; it
    // is then killed and reaped so that holding() is false.
    const bool open = pid_ > 0 && read_byte(up[0], c);
    ::close(up[0]);
    go_ = down[1];
    if (!open && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        reap(pid_);
        pid_ = -1;
    }
}

TableHolder::~TableHolder() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        reap(pid_);
    }
    if (go_ >= 0) ::close(go_);
}

bool TableHolder::release() {
    if (pid_ <= 0) return false;
    const char c = 'w';
    const bool told = ::write(go_, &c, 1) == 1;
    const int status = reap(pid_);
    pid_ = -1;
    return told && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void delete_first_record_during_its_swap(const std::filesystem::path& dbf, bool* written) {
    if (written) *written = false;
    fs::set_read_hook([dbf = dbf.string(), written, done = false](fs::Op, const char*, const std::string& host) mutable {
        // done makes the edit happen once, only for this table's host path and only while its .~sw
        // note exists beside it.
        if (done || host != dbf || !std::filesystem::exists(dbf + ".~sw")) return;
        done = true;
        std::fstream f(dbf, std::ios::in | std::ios::out | std::ios::binary);
        unsigned char head[12] = {};
        f.read(reinterpret_cast<char*>(head), sizeof head);
        // In a dBASE header, bytes 8 and 9 hold the header length, little-endian; the first
        // record, and its deletion flag byte, starts at that offset.
        f.seekp(head[8] | (head[9] << 8));
        f.put('*');
        if (written) *written = true;
    });
}

}  // namespace qrv::testkit::process
