#pragma once
// The few error types that travel inside the core; the command handler at the edge turns them into
// the operator's message.
#include <stdexcept>
#include <string>

namespace kx {

// The controller did not answer a handshake in time. what() is the operator's status-line text.
class PortTimeout : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// No port has been chosen yet (port_choice 0): no register may be touched.
class PortNotChosen : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The port device could not be opened or claimed (missing, access denied).
class PortUnavailable : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The controller announced a frame of another size than the exposure asked for: nothing of it may
// be shown, saved or published. what() is the operator's status-line text.
class FrameMismatch : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The operator gave up a wait: Stop during a capture, or the window closing. what() is the
// status-line text. The control register is back at idle when it arrives.
class Abandoned : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A file that matters could not be written whole; the old file, if any, is untouched.
class FileWriteError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A file the program reads back (a kept frame) is missing, damaged or not what it should be.
class FileReadError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace kx
