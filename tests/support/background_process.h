// A program run in the background while the test goes on (a player process
// in the multi-process tests): started at construction, joined when its
// output is first read or at destruction.
#pragma once

#include <string>
#include <thread>

#include "support/process.h"
#include "support/temp_folder.h"

namespace fwtest {

class BackgroundProcess {
 public:
  BackgroundProcess() = default;
  BackgroundProcess(const std::wstring& commandLine, const std::wstring& environment, unsigned timeoutMs) {
    Start(commandLine, environment, timeoutMs);
  }
  ~BackgroundProcess() { Join(); }
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  // Waits for the program to end; its standard output.
  const std::string& Output() {
    Join();
    return result_.output;
  }
  int ExitCode() {
    Join();
    return result_.exitCode;
  }
  // How often the text stands in the output.
  int Count(const std::string& text) {
    const std::string& out = Output();
    int n = 0;
    for (std::size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++n;
    return n;
  }
  bool Has(const std::string& text) { return Output().find(text) != std::string::npos; }

 protected:
  // For derived classes that prepare something before the start; once only.
  void Start(const std::wstring& commandLine, const std::wstring& environment, unsigned timeoutMs) {
    thread_ = std::thread([this, commandLine, environment, timeoutMs] {
      result_ = RunProcess(commandLine, environment, timeoutMs);
    });
  }

 private:
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  std::thread thread_;
  ProcessResult result_;
};

}  // namespace fwtest
