// Whether the definition tables are read: the one state a session keeps of it (DbSession, which
// alone changes it), read in place by the definition stores' loader, as a dispatcher asks for
// every log it cannot read.
#pragma once

#include <string>

namespace melvane {

class TablesReads {
public:
    enum class State : unsigned char {
        Answered,  // reads are answered
        Held,      // another program held the tables past the wait: nothing is asked until told to
        Stopped,   // the tables changed under the session: nothing is answered any more
        Failed,    // opening, reading or locking the tables failed: nothing is asked until told to
    };

    State Now() const { return Current; }
    bool Unreadable() const { return Current != State::Answered; }
    // What every read throws while they are not answered; empty while they are.
    const std::string &Text() const { return Why; }

private:
    friend class DbSession;
    State Current = State::Answered;
    std::string Why;
};

}  // namespace melvane
