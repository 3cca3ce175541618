#include "pack/temp_outputs.h"

#include <atomic>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

using Char = std::filesystem::path::value_type;

// A list that only grows: a handler may walk it while the run adds to it.
// A forgotten entry stays in the list, marked dead; there are a few per run.
struct Node {
  Char* name;
  std::atomic<bool> live;
  Node* next;
};
std::atomic<Node*> head{nullptr};

bool SameName(const Char* a, const Char* b) {
  while (*a && *a == *b) a++, b++;
  return *a == *b;
}

}  // namespace

void RegisterTempOutput(const std::filesystem::path& path) {
  const auto& native = path.native();
  Char* name = new Char[native.size() + 1];
  std::memcpy(name, native.c_str(), (native.size() + 1) * sizeof(Char));
  Node* node = new Node{name, {true}, head.load()};
  while (!head.compare_exchange_weak(node->next, node)) {
  }
}

void ForgetTempOutput(const std::filesystem::path& path) {
  for (Node* n = head.load(); n; n = n->next)
    if (n->live.load() && SameName(n->name, path.c_str())) n->live.store(false);
}

void RemoveTempOutputs() {
  for (Node* n = head.load(); n; n = n->next) {
    if (!n->live.exchange(false)) continue;
#ifdef _WIN32
    DeleteFileW(n->name);
#else
    unlink(n->name);
#endif
  }
}
