#pragma once
// Writes held back in memory to go out together (the table engine gathers rewrites of records that
// follow one another into one write), and the barrier that keeps them in order.
//
// A stop of the process anywhere must leave what it could leave had every write gone out at once:
// the changes must reach the files in the order they were made. So a holder keeps writes only
// while nothing else changes any file. There is at most one holder; before every other change (an
// operation of the file layer that changes something, every note_mutation, a registry save) and
// before the file layer opens or reads a file, the holder writes out what it holds.
//
// One holder for the whole process, not one per session or workspace, on purpose: the promise is
// about the order in which the process's changes reach the disk, and the changes that must send
// the held writes out first come from every part of the run (the file layer's operations for any
// session, the registry store, another workspace's tables). No locking: the engine is used from one
// thread.
// Tests reset nothing: a holder lets go in its destructor (a closed table holds nothing), and a
// test that switches holding off (fs::refuse_held_writes) is undone by fs::reset_faults.
namespace qrv::io {

class HeldWrites {
public:
    // Writes out what is held (the holder is already let go when this is called). With report
    // true a failure throws the holder's own error; with report false the holder keeps that error
    // to raise at its own next use and returns its error number (0: written).
    virtual int write_held(bool report) = 0;

protected:
    ~HeldWrites() = default;
};

// Makes `holder` the one that holds writes; another holder writes out first (its error is thrown).
// False when holding is switched off (a test seam of the file layer): the caller writes at once.
bool hold_writes(HeldWrites* holder);
// The holder, if any, writes out now; its error is thrown.
void write_out_held();
// The same for callers that report failure by their result: the error number of a failed write
// (the holder raises the error itself later), 0 when all is written.
int write_out_held_quietly();
// Lets go of `holder` if it holds (it writes out itself, or goes away).
void let_go(const HeldWrites* holder);

}  // namespace qrv::io
