// The child-process runner of the tests: forks, runs a function in the
// child, and reports how the child ended. The child never returns into the
// test: it ends with _exit(body's result), so that nothing of the parent's
// test state (the test framework, open streams) runs twice; output buffers
// are flushed before the fork, so that nothing is written twice.
//
//   ChildExit end = runInChildProcess([&] { ...; return 0; });
//   EXPECT_TRUE(end.exitedWith(0)) << end.describe();
//
// A child that works in turns with the parent takes a ChildProcess&: the two
// sides exchange one-byte messages through a pipe each way, and nothing
// waits for time to pass.
//
//   ChildProcess child([](ChildProcess& self) { ...; self.send('a'); ...; });
//   ASSERT_EQ(child.receive(), 'a');
//   EXPECT_TRUE(child.wait().exitedWith(0));
#ifndef TORMELD_TESTS_SUPPORT_CHILD_PROCESS_H
#define TORMELD_TESTS_SUPPORT_CHILD_PROCESS_H

#include <cstddef>
#include <functional>
#include <string>

namespace tormeld::test {

// How a child ended.
struct ChildExit {
  bool started = false;  // fork and wait succeeded
  bool exited = false;   // it ended by _exit (or the body's return)
  int status = -1;       // its exit status when exited
  int signal = 0;        // the signal that ended it otherwise
  bool exitedWith(int code) const { return started && exited && status == code; }
  std::string describe() const;
};

class ChildProcess {
 public:
  using Body = std::function<int(ChildProcess&)>;
  // Forks; the child runs `body` and ends with its result.
  explicit ChildProcess(const Body& body);
  // Waits for the child unless that was done.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  // One message to the other side; false when it is gone.
  bool send(char message);
  // The next message from the other side, 0 when it is gone.
  char receive();
  // A message of `count` bytes each way (a request and its reply); false
  // when the other side is gone.
  bool sendBytes(const void* bytes, size_t count);
  bool receiveBytes(void* bytes, size_t count);
  // Hands the turn to the other side and waits until it hands it back;
  // false when it is gone.
  bool pass() { return send('t') && receive() != 0; }
  // Closes the way to the child (a receive() there then gives 0) and waits
  // for it to end.
  ChildExit wait();
  // In the child: closes every descriptor it inherited but the runner's own
  // pipes, so that the parent's open files (and the locks on their open
  // descriptions) stay the parent's alone.
  void closeInheritedDescriptors();
  // Ends the child with `signal` (as a crash would) and waits for it.
  ChildExit kill(int signal);

 private:
  int pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  bool waited_ = false;
  ChildExit end_;
};

// Runs `body` in a child process and waits for it.
ChildExit runInChildProcess(const std::function<int()>& body);

}  // namespace tormeld::test

#endif  // TORMELD_TESTS_SUPPORT_CHILD_PROCESS_H
