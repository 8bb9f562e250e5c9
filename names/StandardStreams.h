// The standard descriptors 0 to 2 kept for the standard streams. A program started with one of
// them closed (`<&- >&- 2>&-`, as cron and some daemons start programs) would get the next file
// it opens there, an output, a lock or a table, and whatever it or a tool it runs then wrote to
// that stream would land in that file.
#pragma once

#include <string>

namespace melvane {

// Opens /dev/null on each of the descriptors 0 to 2 that is closed, the other way round from
// the stream's use (standard input for writing only, standard output and error for reading
// only): the stream is as unusable as while it was closed (a read or a write there fails with
// EBADF, so a line the program cannot print is still a write error, not one that went
// nowhere), but no file of the program's can take its number. Called first thing in main,
// before anything opens a file. Empty, or the line (without its line end) that says which
// stream is closed and why /dev/null could not be opened in its place ("/dev/null cannot be
// opened in place of the closed standard output: REASON").
std::string HoldClosedStandardStreams();

// A descriptor of this process's own, for writing without waiting (O_NONBLOCK, close-on-exec),
// on the pipe, FIFO, terminal or device that descriptor fd is open on: opened again through
// /proc/self/fd, so that the open file behind fd, shared with whoever started the program, stays
// as it is. -1 with errno set where it cannot be opened so (a socket, say).
int OpenAgainNeverWaiting(int fd);

// Gives descriptor fd, where it is a pipe, a FIFO, a terminal or another character device but
// /dev/null, an open file of this process's own that never waits (O_NONBLOCK), opened again
// (OpenAgainNeverWaiting) and put in its place: the open file it had is shared with whoever started
// the program (a shell, a pager's pipe), whose own writes and reads must not turn non-blocking. A
// regular file (its offset shared), /dev/null, a socket and a stream that cannot be opened again
// stay as they are. For the window's start, whose thread must never wait on a reader of its own
// standard streams. Whether fd is such an open file of its own now.
bool OwnStreamNeverWaits(int fd);

}  // namespace melvane
