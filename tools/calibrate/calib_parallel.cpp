// Independent pieces of the calibration (the folds of a cross-validation) in
// forked processes. The program's chemistry tables are process state, so each
// piece runs in its own copy of the process; it writes its result to a file
// that the parent reads back in task order. A piece gives the same result in
// any process, so the outcome does not depend on the number of processes.
#include <fmt/format.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "tools/calibrate/calib.h"

namespace {

std::string RESULT_PATH(const std::string& work, int k) { return fmt::format("{}/piece_{}.out", work, k); }

/// Runs one piece in a child and never returns there.
[[noreturn]] void CHILD(int k, const std::function<std::string(int)>& task, const std::string& work) {
  int code = 0;
  try {
    const std::string path = RESULT_PATH(work, k);
    std::ofstream out(path + ".part", std::ios::binary);
    out << task(k);
    out.close();
    code = out ? (std::rename((path + ".part").c_str(), path.c_str()) == 0 ? 0 : 3) : 3;
  } catch (const std::exception& e) {
    std::cerr << "piece " << k << ": " << e.what() << "\n";
    code = 2;
  } catch (...) {
    code = 2;
  }
  std::cout.flush();
  std::cerr.flush();
  _exit(code);
}

/// Waits for one child; throws when it did not end normally.
void REAP(std::map<pid_t, int>& running) {
  int status = 0;
  const pid_t pid = waitpid(-1, &status, 0);
  if (pid < 0) throw std::runtime_error("waitpid failed");
  const auto it = running.find(pid);
  if (it == running.end()) return;
  const int k = it->second;
  running.erase(it);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error(fmt::format("calibration piece {} failed (status {})", k, status));
}

}  // namespace

std::vector<std::string> CALIB_PARALLEL(int n, int jobs, const std::function<std::string(int)>& task,
                                        const std::string& work) {
  std::cout.flush();
  std::cerr.flush();
  std::map<pid_t, int> running;
  for (int k = 0; k < n; ++k) {
    while (static_cast<int>(running.size()) >= std::max(1, jobs)) REAP(running);
    std::remove(RESULT_PATH(work, k).c_str());
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) CHILD(k, task, work);
    running[pid] = k;
  }
  while (!running.empty()) REAP(running);
  std::vector<std::string> out;
  for (int k = 0; k < n; ++k) {
    std::ifstream in(RESULT_PATH(work, k), std::ios::binary);
    if (!in) throw std::runtime_error(fmt::format("calibration piece {} left no result", k));
    std::ostringstream s;
    s << in.rdbuf();
    out.push_back(s.str());
    in.close();
    std::remove(RESULT_PATH(work, k).c_str());
  }
  return out;
}
