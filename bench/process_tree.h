#pragma once

// What a process and its descendants hold, read from /proc (Linux): the benchmarks that measure
// the browser count its helper processes with the client.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace halvex::bench {

// One "key: N kB" figure of /proc/PID/FILE, in megabytes (0 when the process is gone).
inline double procMegabytes(int pid, const char* file, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::stod(line.substr(key.size())) / 1024.0;
  }
  return 0;
}

// ROOT and every descendant, found through the parent ids in /proc.
inline std::vector<int> processTree(int root) {
  std::multimap<int, int> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) == 2) children.emplace(parent, std::stoi(name));
  }
  std::vector<int> tree{root};
  for (size_t index = 0; index < tree.size(); ++index) {
    auto [from, to] = children.equal_range(tree[index]);
    for (auto it = from; it != to; ++it) tree.push_back(it->second);
  }
  return tree;
}

}  // namespace halvex::bench
