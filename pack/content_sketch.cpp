/*
 * Reduces a file to a short fingerprint in one pass, without keeping its content beyond the first
 * bytes. Add feeds each byte to a running digest and to a rolling hash, whose smallest values Keep
 * retains. Finish classifies the stored head, trims the sample and moves the result out, so a
 * builder serves one file.
 */
#include "pack/content_sketch.h"

#include <algorithm>
#include <cstring>

#include "pack/filter_detect.h"

namespace {

constexpr usize kWindow = 16;
constexpr u64 kMultiplier = 0x100000001B3ull;
constexpr u64 kDigestStart = 0xCBF29CE484222325ull;

u64 Mix(u64 x) {
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// kMultiplier^kWindow: what the byte that leaves the window weighs.
constexpr u64 LeavingWeight() {
  u64 w = 1;
  for (usize i = 0; i < kWindow; i++) w *= kMultiplier;
  return w;
}

bool Starts(std::span<const u8> data, const char* text) {
  const usize n = std::strlen(text);
  return data.size() >= n && std::memcmp(data.data(), text, n) == 0;
}

}  // namespace

ContentKind KindOf(std::span<const u8> head) {
  if (Starts(head, "MZ") || Starts(head, "\177ELF")) return ContentKind::kExecutable;
  if (FindBitmap24(head)) return ContentKind::kPicture;
  if (FindPcmWave(head)) return ContentKind::kAudio;
  if (head.empty()) return ContentKind::kOther;
  usize text = 0;
  for (u8 c : head) {
    if (c == 0) return ContentKind::kOther;
    text += (c >= 32 && c < 127) || c == '\n' || c == '\r' || c == '\t' || c >= 0x80;
  }
  // Among 200 bytes, 10 stray control characters still make text (19000 >= 19000); 11 do not.
  return text * 100 >= head.size() * 95 ? ContentKind::kText : ContentKind::kOther;
}

SketchBuilder::SketchBuilder() : digest(kDigestStart) {}

void SketchBuilder::Keep(u64 value) {
  if (value >= threshold) return;
  candidates.push_back(value);
  if (candidates.size() < 4 * kSketchValues) return;
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  // The threshold drops only when more than kSketchValues distinct values remain; until then a
  // larger hash may still belong to the sample.
  if (candidates.size() > kSketchValues) {
    candidates.resize(kSketchValues);
    threshold = candidates.back() + 1;
  }
}

void SketchBuilder::Add(std::span<const u8> data) {
  constexpr u64 leaving = LeavingWeight();
  if (head.size() < kSketchHead)
    head.insert(
        head.end(), data.begin(),
        data.begin() + static_cast<isize>(std::min(data.size(), kSketchHead - head.size())));
  u64 at = sketch.size;
  for (u8 c : data) {
    digest = (digest ^ c) * kMultiplier;
    u8& slot = window[at % kWindow];
    // The slot still holds the byte from 16 positions back, so it is read before c replaces it.
    // Slots start at zero, so the first 16 bytes subtract nothing.
    rolling = rolling * kMultiplier + c - slot * leaving;
    slot = c;
    at++;
    if (at >= kWindow) Keep(Mix(rolling));
  }
  sketch.size = at;
}

ContentSketch SketchBuilder::Finish() {
  sketch.kind = KindOf(head);
  sketch.digest = Mix(digest ^ sketch.size);
  // A file of 1 to 15 bytes has no full window, so its digest stands in; an empty file gets an
  // empty sample.
  if (sketch.size > 0 && sketch.size < kWindow) candidates.push_back(sketch.digest);
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  if (candidates.size() > kSketchValues) candidates.resize(kSketchValues);
  sketch.sample = std::move(candidates);
  return std::move(sketch);
}

// Walks both samples like a merge, which relies on them being ascending and free of duplicates:
// {3, 7, 9} and {7, 9, 12} share 2.
usize SharedValues(const ContentSketch& a, const ContentSketch& b) {
  usize shared = 0;
  auto i = a.sample.begin(), j = b.sample.begin();
  while (i != a.sample.end() && j != b.sample.end()) {
    if (*i < *j) {
      ++i;
    } else if (*j < *i) {
      ++j;
    } else {
      shared++, ++i, ++j;
    }
  }
  return shared;
}
