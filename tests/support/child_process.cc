/*
 * Forks a child joined to the parent by a pipe each way and turns the way it ended into a
 * ChildExit. Each side closes the two pipe ends it does not use, because a reader sees end of file
 * only once no write end is open. For the same reason wait() closes the parent's write end before
 * it blocks: a child stuck in receive() then gets 0 and can finish. The first wait() stores the
 * result and later ones return it.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace tormeld::test {

std::string ChildExit::describe() const {
  if (!started) return "the child could not be started or waited for";
  if (exited) return "the child exited with status " + std::to_string(status);
  return "the child was ended by signal " + std::to_string(signal);
}

ChildProcess::ChildProcess(const Body& body) {
  int down[2] = {-1, -1};
  int up[2] = {-1, -1};
  if (::pipe2(down, O_CLOEXEC) != 0 || ::pipe2(up, O_CLOEXEC) != 0) return;
  std::fflush(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(down[1]);
    ::close(up[0]);
    in_ = down[0];
    out_ = up[1];
    ::_exit(body(*this));
  }
  ::close(down[0]);
  ::close(up[1]);
  in_ = up[0];
  out_ = down[1];
  if (pid_ < 0) {
    ::close(in_);
    ::close(out_);
    in_ = out_ = -1;
  }
}

ChildProcess::~ChildProcess() {
  wait();
  if (in_ >= 0) ::close(in_);
}

bool ChildProcess::send(char message) {
  ssize_t n = 0;
  do {
    n = ::write(out_, &message, 1);
  } while (n < 0 && errno == EINTR);
  return n == 1;
}

char ChildProcess::receive() {
  char message = 0;
  ssize_t n = 0;
  do {
    n = ::read(in_, &message, 1);
  } while (n < 0 && errno == EINTR);
  // A sent zero byte looks the same as a side that is gone, so messages must be non-zero.
  return n == 1 ? message : 0;
}

bool ChildProcess::sendBytes(const void* bytes, size_t count) {
  const auto* at = static_cast<const char*>(bytes);
  while (count > 0) {
    // A pipe may take fewer bytes than asked, so the loop goes on from where the last write
    // stopped.
    const ssize_t n = ::write(out_, at, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

bool ChildProcess::receiveBytes(void* bytes, size_t count) {
  auto* at = static_cast<char*>(bytes);
  while (count > 0) {
    const ssize_t n = ::read(in_, at, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

void ChildProcess::closeInheritedDescriptors() {
  const int highest = static_cast<int>(::sysconf(_SC_OPEN_MAX));
  for (int fd = 3; fd < highest && fd < 65536; ++fd) {
    if (fd != in_ && fd != out_) ::close(fd);
  }
}

ChildExit ChildProcess::kill(int signal) {
  // Once the child has been waited for, its process number may belong to another process, so no
  // signal is sent then.
  if (pid_ > 0 && !waited_) ::kill(pid_, signal);
  return wait();
}

ChildExit ChildProcess::wait() {
  if (waited_) return end_;
  waited_ = true;
  if (out_ >= 0) {
    ::close(out_);
    out_ = -1;
  }
  if (pid_ <= 0) return end_;
  int status = 0;
  pid_t got = 0;
  do {
    got = ::waitpid(pid_, &status, 0);
  } while (got < 0 && errno == EINTR);
  // A failed wait leaves started false, so exitedWith() is false for any code.
  if (got != pid_) return end_;
  end_.started = true;
  end_.exited = WIFEXITED(status);
  if (end_.exited) end_.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) end_.signal = WTERMSIG(status);
  return end_;
}

ChildExit runInChildProcess(const std::function<int()>& body) {
  ChildProcess child([&](ChildProcess&) { return body(); });
  return child.wait();
}

}  // namespace tormeld::test
