/*
 * Turns symbol counts into a length-limited prefix code in two steps: lengths first, then codes
 * that follow from the lengths alone. BuildCodeLengths makes a plain Huffman tree and repairs what
 * the limit breaks; CanonicalCodes accepts lengths up to 16.
 */
#include "pack/huffman_builder.h"

#include <algorithm>
#include <queue>

std::vector<u8> BuildCodeLengths(const std::vector<u32>& counts, u32 maxLength) {
  const usize n = counts.size();
  std::vector<u8> lengths(n, 0);
  std::vector<u32> used;
  for (u32 i = 0; i < n; i++)
    if (counts[i]) used.push_back(i);
  if (used.empty()) return lengths;
  // A tree of one leaf would give depth 0, a code without bits.
  if (used.size() == 1) {
    lengths[used[0]] = 1;
    return lengths;
  }

  // Plain Huffman over the used symbols: nodes 0..m-1 are leaves.
  const usize m = used.size();
  std::vector<u64> weight(2 * m);
  std::vector<u32> parent(2 * m, 0);
  using Item = std::pair<u64, u32>;
  std::priority_queue<Item, std::vector<Item>, std::greater<Item>> heap;
  for (u32 i = 0; i < m; i++) {
    weight[i] = counts[used[i]];
    heap.push({weight[i], i});
  }
  u32 next = static_cast<u32>(m);
  while (heap.size() > 1) {
    Item a = heap.top();
    heap.pop();
    Item b = heap.top();
    heap.pop();
    weight[next] = a.first + b.first;
    parent[a.second] = parent[b.second] = next;
    heap.push({weight[next], next});
    next++;
  }
  const u32 root = next - 1;
  std::vector<u32> depth(2 * m, 0);
  // A parent has a higher number than its children, so going down finds its depth already set.
  for (u32 i = root; i-- > 0;) depth[i] = depth[parent[i]] + 1;

  // Clamp to the limit, then restore Kraft's inequality by lengthening the
  // rarest symbols that still can be, and spend any slack left on the most
  // frequent ones. Sums count in units of 2^-maxLength.
  std::vector<u32> order(m);
  for (u32 i = 0; i < m; i++) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](u32 a, u32 b) { return weight[a] != weight[b] ? weight[a] > weight[b] : a < b; });
  std::vector<u32> len(m);
  for (u32 i = 0; i < m; i++) len[i] = std::min(depth[i], maxLength);
  const u64 full = 1ull << maxLength;
  u64 sum = 0;
  for (u32 i = 0; i < m; i++) sum += full >> len[i];
  // Counts 16 8 4 2 1 with limit 3 clamp to lengths 1 2 3 3 3, a sum of 9 against 8; lengthening
  // the 2 gives 1 3 3 3 3 and exactly 8. The loop ends only if at most 2^maxLength symbols are
  // used.
  while (sum > full) {
    for (usize k = m; k-- > 0 && sum > full;) {
      u32& l = len[order[k]];
      if (l < maxLength) {
        sum -= full >> (l + 1);
        l++;
      }
    }
  }
  for (usize k = 0; k < m; k++) {
    u32& l = len[order[k]];
    while (l > 1 && sum + (full >> l) <= full) {
      sum += full >> l;
      l--;
    }
  }
  for (u32 i = 0; i < m; i++) lengths[used[i]] = static_cast<u8>(len[i]);
  return lengths;
}

std::vector<u16> CanonicalCodes(const std::vector<u8>& lengths) {
  u32 count[17] = {};
  for (u8 l : lengths) count[l]++;
  // Unused symbols must not push the first code up.
  count[0] = 0;
  u32 next[17] = {};
  u32 code = 0;
  for (u32 l = 1; l <= 16; l++) {
    code = (code + count[l - 1]) << 1;
    // Lengths 2 1 3 3 give the codes 10, 0, 110, 111.
    next[l] = code;
  }
  std::vector<u16> codes(lengths.size(), 0);
  for (usize i = 0; i < lengths.size(); i++)
    if (lengths[i]) codes[i] = static_cast<u16>(next[lengths[i]]++);
  return codes;
}
