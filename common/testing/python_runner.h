// Reference scripts run in one python interpreter kept for the whole test program: starting
// python and importing torch costs seconds of processor time, and a program may ask for
// hundreds of references. Each run gets a fresh module namespace, its own sys.argv and the
// script's folder first on sys.path, as a separate `python3 <script> <args...>` would.
#ifndef PELORA_COMMON_TESTING_PYTHON_RUNNER_H
#define PELORA_COMMON_TESTING_PYTHON_RUNNER_H

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

extern char **environ;

namespace pelora_testing {

namespace python_runner_detail {

// Reads requests "<stderr file>\t<script>\t<arg>..." from fd 3 and answers each with its exit
// status on fd 4. Global state a script may change (numpy error modes, torch's default type,
// the working folder) is put back after each run, and modules imported from the script's own
// folder are dropped so that another folder's module of the same name is found.
constexpr const char kServer[] = R"PY(
import os, runpy, sys, traceback
requests = os.fdopen(3, "r")
answers = os.fdopen(4, "w")
for line in requests:
    fields = line.rstrip("\n").split("\t")
    err_path, script, args = fields[0], fields[1], fields[2:]
    folder = os.path.dirname(os.path.abspath(script))
    before = set(sys.modules)
    saved = (sys.argv, list(sys.path), sys.stderr, os.getcwd())
    np = sys.modules.get("numpy")
    np_err = np.geterr() if np else None
    torch = sys.modules.get("torch")
    torch_dtype = torch.get_default_dtype() if torch else None
    status = 0
    with open(err_path or os.devnull, "w") as err:
        sys.stderr = err
        sys.argv = [script] + args
        sys.path.insert(0, folder)
        try:
            runpy.run_path(script, run_name="__main__")
        except SystemExit as e:
            status = e.code if isinstance(e.code, int) else (0 if e.code is None else 1)
        except BaseException:
            traceback.print_exc()
            status = 1
        finally:
            sys.stdout.flush()
            sys.stderr.flush()
            sys.argv, sys.path[:], sys.stderr = saved[0], saved[1], saved[2]
            os.chdir(saved[3])
    for name in set(sys.modules) - before:
        where = getattr(sys.modules[name], "__file__", None) or ""
        if where.startswith(folder + os.sep):
            del sys.modules[name]
    np = sys.modules.get("numpy")
    if np and np_err:
        np.seterr(**np_err)
    torch = sys.modules.get("torch")
    if torch and torch_dtype is not None:
        torch.set_default_dtype(torch_dtype)
    answers.write("%d\n" % status)
    answers.flush()
)PY";

class Server {
 public:
  ~Server() { stop(); }

  // The script's exit status, or -1 when the interpreter could not be reached.
  int run(const std::string &python, const std::string &script,
          const std::vector<std::string> &args, const std::string &err_path) {
    std::lock_guard<std::mutex> hold(mutex_);
    std::vector<std::string> fields = {err_path, script};
    fields.insert(fields.end(), args.begin(), args.end());
    std::string line;
    for (size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].find_first_of("\t\n") != std::string::npos) return -1;  // cannot be sent
      line += (i ? "\t" : "") + fields[i];
    }
    line += "\n";
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (!started_ || python != python_) {
        stop();
        if (!start(python)) return -1;
      }
      if (fputs(line.c_str(), requests_) >= 0 && fflush(requests_) == 0) {
        int status = -1;
        if (fscanf(answers_, "%d", &status) == 1) return status;
      }
      stop();  // the interpreter died (a crash in a script): start a new one once
    }
    return -1;
  }

 private:
  bool start(const std::string &python) {
    int to_child[2], from_child[2];
    if (pipe2(to_child, O_CLOEXEC) != 0) return false;
    if (pipe2(from_child, O_CLOEXEC) != 0) {
      close(to_child[0]);
      close(to_child[1]);
      return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 3);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 4);
    std::vector<char *> argv = {const_cast<char *>(python.c_str()), const_cast<char *>("-c"),
                                const_cast<char *>(kServer), nullptr};
    const int rc = posix_spawn(&pid_, python.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(to_child[0]);
    close(from_child[1]);
    if (rc != 0) {
      close(to_child[1]);
      close(from_child[0]);
      return false;
    }
    // A write to an interpreter that died must fail, not end the test program.
    signal(SIGPIPE, SIG_IGN);
    requests_ = fdopen(to_child[1], "w");
    answers_ = fdopen(from_child[0], "r");
    python_ = python;
    started_ = true;
    return requests_ && answers_;
  }

  void stop() {
    if (!started_) return;
    if (requests_) fclose(requests_);  // end of requests: the interpreter returns
    if (answers_) fclose(answers_);
    requests_ = answers_ = nullptr;
    int ignored;
    waitpid(pid_, &ignored, 0);
    started_ = false;
  }

  std::mutex mutex_;
  bool started_ = false;
  pid_t pid_ = -1;
  std::string python_;
  FILE *requests_ = nullptr, *answers_ = nullptr;
};

inline Server &server() {
  static Server instance;
  return instance;
}

}  // namespace python_runner_detail

// Runs `python script args...` in the program's kept interpreter; standard error goes to
// err_path (discarded when empty). Returns the script's exit status, -1 when python could not
// be run. Paths and arguments must not hold tabs or line breaks.
inline int run_python(const std::string &python, const std::string &script,
                      const std::vector<std::string> &args, const std::string &err_path = "") {
  return python_runner_detail::server().run(python, script, args, err_path);
}

}  // namespace pelora_testing

#endif
