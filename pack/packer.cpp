#include "pack/packer.h"

#include "pack/lz_encoder.h"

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

// Compresses each file unless that does not pay: the first kDecideAfter
// bytes (or the whole of a smaller file) are held back with their packed
// form, and the file is stored when the packed form is not smaller than the
// input it codes so far. A stored
// file in a solid stream is taken back from the encoder, so the next file
// continues the stream as the decoder sees it, without it.
class LzPacker final : public Packer {
 public:
  LzPacker(int level, bool solid) : level_(level), solid_(solid), encoder_(level) {}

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
      if (encoder_.isSolid()) entry.flags |= kFileSolid;
    }
  }
  // Beyond the decision a file may grow by its table blocks and literal codes.
  u64 PackedBound(u64 size) const override { return size + size / 16 + 4096; }

  void Begin() override {
    encoder_.BeginItem(solid_);
    decided_ = stored_ = false;
    heldInput_.clear();
    heldPacked_.clear();
  }
  void Pack(const u8* data, usize size, ByteVector& out) override {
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
    if (!decided_) {
      encoder_.FinishItem(heldPacked_);
      Decide(out, heldInput_.size());
    } else if (!stored_) {
      encoder_.FinishItem(out);
    }
  }

 private:
  static constexpr usize kDecideAfter = 8 << 20;

  void Decide(ByteVector& out, u64 coded) {
    decided_ = true;
    stored_ = heldPacked_.size() >= coded;
    if (stored_) {
      encoder_.TakeBackItem();
      out.insert(out.end(), heldInput_.begin(), heldInput_.end());
    } else {
      encoder_.KeepItem();
      out.insert(out.end(), heldPacked_.begin(), heldPacked_.end());
    }
    heldInput_.clear();
    heldPacked_.clear();
  }

  const int level_;
  const bool solid_;
  LzEncoder encoder_;
  bool decided_ = false, stored_ = false;
  ByteVector heldInput_, heldPacked_;
};

}  // namespace

std::unique_ptr<Packer> MakePacker(int method, std::string* reason, bool solid) {
  if (method == 0) return std::make_unique<StoredPacker>();
  if (method >= 1 && method <= 5) return std::make_unique<LzPacker>(method, solid);
  *reason = "no method " + std::to_string(method) + "; methods are 0 (store) to 5";
  return nullptr;
}
