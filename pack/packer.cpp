#include "pack/packer.h"

#include <algorithm>
#include <map>
#include <span>

#include "pack/filter_bytecode.h"
#include "pack/filter_planner.h"
#include "pack/filter_transforms.h"
#include "pack/lz_encoder.h"
#include "pack/ppm_encoder.h"

namespace {

class StoredPacker final : public Packer {
 public:
  void Describe(EntryFields& entry) const override {
    entry.packMethod = kPackStored;
    entry.decoderVersion = kDecoderVersion29;
  }
  u64 PackedBound(u64 size) const override { return size; }
  void Begin() override {}
  void Pack(const u8* data, usize size, ByteVector& out) override {
    out.insert(out.end(), data, data + size);
  }
  void Finish(ByteVector&) override {}
};

// Compresses each file unless that does not pay. A file of up to
// kWholeFile bytes is held whole: the filters are planned over it (levels 3
// and up), and with PPM in play the PPM block and the LZ stream are both
// made where the file looks like text, the smaller kept; the file is stored
// when neither is smaller than it. A larger file streams through the LZ
// encoder: its first kDecideAfter bytes are held back with their packed
// form, and it is stored when that form is not smaller than the input it
// codes so far. A stored file in a solid stream is taken back from the
// encoder, so the next file continues the stream as the decoder sees it,
// without it. A file continues the stream (solid) only when it is coded
// like the file before it: the LZ encoder does not see the bytes of a PPM
// block, and a PPM model after LZ starts afresh.
class LzPacker final : public Packer {
 public:
  explicit LzPacker(const PackOptions& o)
      : level_(o.method), solid_(o.solid), filters_(o.filters && o.method >= 3),
        coder_(o.coder == Coder::kDefault ? (o.method == 5 ? Coder::kAuto : Coder::kLz) : o.coder),
        ppmOrder_(o.ppmOrder), ppmMemory_(o.ppmMemoryMiB), encoder_(o.method) {}

  void Describe(EntryFields& entry) const override {
    entry.decoderVersion = kDecoderVersion29;
    // The method byte tells the level (0x31..0x35); the decoder ignores it.
    entry.packMethod = entry.unpackedSize == 0 ? kPackStored : static_cast<u8>(kPackStored + level_);
  }
  void Settle(EntryFields& entry) const override {
    if (!decided_) return;
    entry.flags &= static_cast<u16>(~kFileSolid);
    if (stored_) {
      entry.packMethod = kPackStored;
    } else {
      entry.packMethod = static_cast<u8>(kPackStored + level_);
      if (itemSolid_) entry.flags |= kFileSolid;
    }
  }
  // Beyond the decision a file may grow by its table blocks and literal codes.
  u64 PackedBound(u64 size) const override { return size + size / 16 + 4096; }

  void Begin() override {
    whole_ = filters_ || coder_ != Coder::kLz;
    decided_ = stored_ = itemSolid_ = false;
    heldInput_.clear();
    heldPacked_.clear();
    if (!whole_) StartLz();
  }
  void Pack(const u8* data, usize size, ByteVector& out) override {
    if (whole_) {
      heldInput_.insert(heldInput_.end(), data, data + size);
      if (heldInput_.size() <= kWholeFile) return;
      // Too large to hold: the stream from here, without filters.
      whole_ = false;
      StartLz();
      encoder_.Append(heldInput_.data(), heldInput_.size(), heldPacked_);
      Decide(out, encoder_.codedBytes());
      return;
    }
    if (decided_) {
      if (stored_)
        out.insert(out.end(), data, data + size);
      else
        encoder_.Append(data, size, out);
      return;
    }
    heldInput_.insert(heldInput_.end(), data, data + size);
    encoder_.Append(data, size, heldPacked_);
    if (heldInput_.size() >= kDecideAfter) Decide(out, encoder_.codedBytes());
  }
  void Finish(ByteVector& out) override {
    if (whole_) {
      FinishWhole(out);
    } else if (!decided_) {
      encoder_.FinishItem(heldPacked_);
      Decide(out, heldInput_.size());
    } else if (!stored_) {
      encoder_.FinishItem(out);
    }
  }

 private:
  static constexpr usize kDecideAfter = 8 << 20;
  static constexpr usize kWholeFile = 64 << 20;
  enum class Kind { kNone, kLz, kPpm };

  // Begins an LZ item; the decoder forgets its filter programs when the
  // item does not continue the stream.
  void StartLz() {
    programsBefore_ = programs_;
    encoder_.BeginItem(solid_ && last_ == Kind::kLz);
    if (!encoder_.isSolid()) programs_.clear();
    itemSolid_ = encoder_.isSolid();
  }

  void Decide(ByteVector& out, u64 coded) {
    decided_ = true;
    stored_ = heldPacked_.size() >= coded;
    if (stored_) {
      TakeBackLz();
      out.insert(out.end(), heldInput_.begin(), heldInput_.end());
    } else {
      encoder_.KeepItem();
      last_ = Kind::kLz;
      out.insert(out.end(), heldPacked_.begin(), heldPacked_.end());
    }
    heldInput_.clear();
    heldPacked_.clear();
  }

  void TakeBackLz() {
    encoder_.TakeBackItem();
    programs_ = programsBefore_;
  }

  // The file's LZ item with its filters into packed.
  void CodeLz(ByteVector& packed) {
    StartLz();
    const std::span<const u8> data(heldInput_);
    std::vector<FilterPlan> plans;
    if (filters_) plans = PlanFilterJobs(data, level_);
    u64 from = 0, coded = 0;
    for (const FilterPlan& plan : plans) {
      encoder_.Append(data.data() + from, plan.start - from, packed);
      coded += plan.start - from;
      std::vector<u8> stretch = ApplyForward(plan, data.subspan(plan.start, plan.length));
      FilterMark mark{coded, static_cast<u32>(stretch.size()), 0, nullptr, plan.r0, plan.r1};
      auto known = programs_.find(plan.kind);
      if (known != programs_.end()) {
        mark.number = known->second;
      } else {
        mark.number = static_cast<u32>(programs_.size());
        mark.code = &StandardBytecode(plan.kind);
        programs_[plan.kind] = mark.number;
      }
      encoder_.AddFilter(mark);
      encoder_.Append(stretch.data(), stretch.size(), packed);
      coded += stretch.size();
      from = plan.start + plan.length;
    }
    encoder_.Append(data.data() + from, data.size() - from, packed);
    encoder_.FinishItem(packed);
  }

  PpmOptions PpmFor(usize size) const {
    PpmOptions o;
    // A solid set keeps one model, so its choice does not follow each file.
    const usize basis = solid_ ? usize{32} << 20 : size;
    o.order = ppmOrder_ ? ppmOrder_ : basis >= (8u << 20) ? 8 : 6;
    o.memoryMiB = ppmMemory_          ? ppmMemory_
                  : basis >= (16u << 20) ? 128
                  : basis >= (4u << 20)  ? 64
                  : basis >= (512u << 10) ? 32
                                          : 16;
    return o;
  }

  void FinishWhole(ByteVector& out) {
    decided_ = true;
    const usize size = heldInput_.size();
    const bool tryPpm =
        size > 0 && (coder_ == Coder::kPpm || (coder_ == Coder::kAuto && LooksLikeText(heldInput_)));
    const bool tryLz = coder_ != Coder::kPpm || !tryPpm;
    ByteVector lz, ppm;
    bool ppmSolid = false;
    if (tryPpm) {
      ppmSolid = solid_ && last_ == Kind::kPpm;
      if (!ppmSolid) ppm_.NewStream();
      if (!ppm_.EncodeItem(heldInput_.data(), size, PpmFor(size), ppm)) ppm.assign(size + 1, 0);
    }
    if (tryLz) CodeLz(lz);
    const bool lzWins = tryLz && (!tryPpm || lz.size() <= ppm.size());
    const usize best = lzWins ? lz.size() : ppm.size();
    stored_ = best >= size;
    if (stored_ || !lzWins) {
      if (tryLz) TakeBackLz();
    }
    if (stored_) {
      // The model ran on bytes the decoder does not see: no PPM file continues it.
      if (tryPpm && last_ == Kind::kPpm) last_ = Kind::kNone;
      out.insert(out.end(), heldInput_.begin(), heldInput_.end());
    } else if (lzWins) {
      last_ = Kind::kLz;
      out.insert(out.end(), lz.begin(), lz.end());
    } else {
      last_ = Kind::kPpm;
      itemSolid_ = ppmSolid;
      out.insert(out.end(), ppm.begin(), ppm.end());
    }
    if (!stored_ && lzWins) itemSolid_ = encoder_.isSolid();
    if (stored_) itemSolid_ = false;
    heldInput_.clear();
  }

  // Mostly printable bytes, line ends and UTF-8, no zeros: where PPM may win.
  static bool LooksLikeText(const ByteVector& data) {
    const usize n = std::min<usize>(data.size(), 1 << 16);
    usize text = 0;
    for (usize i = 0; i < n; i++) {
      const u8 c = data[i];
      if (c == 0) return false;
      text += (c >= 32 && c < 127) || c == '\n' || c == '\r' || c == '\t' || c >= 0xC0 ||
              (c >= 0x80 && c < 0xC0);
    }
    return text * 100 >= n * 95;
  }

  const int level_;
  const bool solid_, filters_;
  const Coder coder_;
  const u32 ppmOrder_, ppmMemory_;
  LzEncoder encoder_;
  PpmEncoder ppm_;
  Kind last_ = Kind::kNone;  // how the last file the decoder sees was coded
  bool whole_ = false, decided_ = false, stored_ = false, itemSolid_ = false;
  ByteVector heldInput_, heldPacked_;
  // Program numbers the decoder knows, by filter; as they were before the
  // current item, for its take-back.
  std::map<VmStandardFilter, u32> programs_, programsBefore_;
};

}  // namespace

std::unique_ptr<Packer> MakePacker(const PackOptions& options, std::string* reason) {
  const int method = options.method;
  if (options.ppmMemoryMiB > 256) {
    *reason = "the PPM model takes at most 256 MiB";
    return nullptr;
  }
  if (options.ppmOrder != 0 && (options.ppmOrder < 2 || options.ppmOrder > 64)) {
    *reason = "PPM orders are 2 to 64";
    return nullptr;
  }
  if (method == 0) return std::make_unique<StoredPacker>();
  if (method >= 1 && method <= 5) return std::make_unique<LzPacker>(options);
  *reason = "no method " + std::to_string(method) + "; methods are 0 (store) to 5";
  return nullptr;
}
