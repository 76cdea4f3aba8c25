// Runs another program as a person would, through the shell, and collects
// what it prints (stdout and stderr) and its exit status. The child inherits
// the environment, VELLORA_REGISTRY included.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <climits>
#include <string>

struct ProgramRun {
  int exitStatus;      // -1 when it could not be run or did not exit
  std::string output;  // stdout and stderr
};

inline ProgramRun RunProgram(const std::string& program, const std::string& arguments) {
  const std::string command = program + " " + arguments + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return {-1, ""};
  }
  std::string output;
  char buffer[4096];
  for (size_t count; (count = fread(buffer, 1, sizeof(buffer), pipe)) > 0;) {
    output.append(buffer, count);
  }
  const int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// The path with every link resolved, as a module reports its own file name.
inline std::string RealPath(const char* path) {
  char resolved[PATH_MAX];
  return realpath(path, resolved) != nullptr ? resolved : path;
}
