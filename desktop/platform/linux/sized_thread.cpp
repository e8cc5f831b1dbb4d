/*
 * Runs a function on a pthread created with a chosen stack size, then joins it. The function, the
 * thread's name and a slot for an escaping exception go to the thread in one ThreadCall on the
 * caller's stack. The join keeps that ThreadCall alive until the thread has finished.
 */
#include "platform/linux/sized_thread.h"

#include <pthread.h>

#include <cstring>

namespace vyk::platform {
namespace {

struct ThreadCall {
  const std::function<void()>* body;
  std::string name;
  std::exception_ptr failure;
};

void* thread_main(void* raw) {
  auto* call = static_cast<ThreadCall*>(raw);
  // Linux limits thread names to 15 bytes; a longer name is simply not set.
  if (call->name.size() <= 15) pthread_setname_np(pthread_self(), call->name.c_str());
  try {
    (*call->body)();
  } catch (...) {
    // An exception leaving a thread's start routine would terminate the process, so it is stored
    // for the caller instead.
    call->failure = std::current_exception();
  }
  return nullptr;
}

std::string os_error_text(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

}  // namespace

std::string run_on_sized_thread(std::size_t stack_size, const std::string& name,
                                const std::function<void()>& body, std::exception_ptr& failure) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return os_error_text(rc);
  if (int rc = pthread_attr_setstacksize(&attr, stack_size); rc != 0) {
    pthread_attr_destroy(&attr);
    return os_error_text(rc);
  }
  ThreadCall call{&body, name, nullptr};
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, thread_main, &call);
  // The attributes are only read at creation, so they are destroyed whether creation succeeded or
  // not.
  pthread_attr_destroy(&attr);
  if (rc != 0) return os_error_text(rc);
  pthread_join(thread, nullptr);
  failure = call.failure;
  return {};
}

}  // namespace vyk::platform
