#include "pack/packer.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <span>
#include <thread>

#include "pack/far_repeats.h"
#include "pack/filter_bytecode.h"
#include "pack/filter_planner.h"
#include "pack/filter_transforms.h"
#include "pack/lz_encoder.h"
#include "pack/ppm_encoder.h"

namespace {

// The trial runs of an item smaller than this go one after the other: a
// thread costs more than it saves there.
constexpr usize kTrialsApartFrom = 64 << 10;

// The PPM model's memory for an item of `size` bytes, unless set.
u32 PpmMemoryMiB(u32 set, bool solid, u64 size) {
  const u64 basis = solid ? u64{32} << 20 : size;
  return set                     ? set
         : basis >= (8u << 20)   ? 128
         : basis >= (4u << 20)   ? 64
         : basis >= (512u << 10) ? 32
                                 : 16;
}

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
// and up), and with PPM in play (auto) each stretch of it goes to the coder
// that costs less there (PPM's slower decoding counted, unless the budget is
// lifted), by a trial run of both over the whole file: LZ
// blocks and PPM blocks alternate within the one item, and in a solid set
// the stream goes on from file to file whatever they use. The file is
// stored when its coding is not smaller than it. A larger file streams
// through the LZ encoder: its first kDecideAfter bytes are held back with
// their packed form, and it is stored when that form is not smaller than
// the input it codes so far. A stored file in a solid stream is taken back
// from the encoders, so the next file continues the stream as the decoder
// sees it, without it.
class LzPacker final : public Packer {
 public:
  explicit LzPacker(const PackOptions& o)
      : level(o.method),
        solid(o.solid),
        filters(o.filters && o.method >= 3),
        coder(o.coder == Coder::kDefault ? (o.method == 5 ? Coder::kAuto : Coder::kLz) : o.coder),
        ppmOrder(o.ppmOrder),
        ppmMemory(o.ppmMemoryMiB),
        trialThreads(o.threads > 1),
        work(o.work),
        bytesPerMs(o.decodeBudget ? kBytesPerMs : 0),
        threads(o.threads),
        encoder(o.method, o.threads, o.solid && coder == Coder::kLz) {}

  void Describe(EntryFields& entry) const override {
    entry.decoderVersion = kDecoderVersion29;
    // The method byte tells the level (0x31..0x35); the decoder ignores it.
    entry.packMethod = entry.unpackedSize == 0 ? kPackStored : static_cast<u8>(kPackStored + level);
  }
  void Settle(EntryFields& entry) const override {
    if (!decided) return;
    entry.flags &= static_cast<u16>(~kFileSolid);
    if (stored) {
      entry.packMethod = kPackStored;
    } else {
      entry.packMethod = static_cast<u8>(kPackStored + level);
      if (itemSolid) entry.flags |= kFileSolid;
    }
  }
  // Beyond the decision a file may grow by its table blocks and literal codes.
  u64 PackedBound(u64 size) const override { return size + size / 16 + 4096; }

  u64 ForesightBytes() const override { return encoder.ForesightBytes(); }
  u64 Foreseen() const override { return foreseenBytes; }
  // The filters of the files are planned on threads of their own while
  // the stream goes on, in order; the encoder sees them, the files of one
  // call together, once the first of them is begun, which the calls alone
  // decide.
  void Foresee(std::vector<ByteVector>&& files) override {
    std::vector<Forecast*> batch;
    for (ByteVector& file : files) {
      foreseenBytes += file.size();
      batch.push_back(foreseen.emplace_back(std::make_unique<Forecast>()).get());
      batch.back()->input = std::move(file);
    }
    batches.push_back(batch.size());
    if (!filters) return;
#if !defined(__GLIBCXX__) || defined(_GLIBCXX_HAS_GTHREADS)
    if (threads > 1) {
      {
        std::lock_guard<std::mutex> lock(planning.mutex);
        planning.todo.insert(planning.todo.end(), batch.begin(), batch.end());
      }
      planning.changed.notify_all();
      while (planning.threads.size() < threads) planning.threads.emplace_back([this] { Plan(); });
      return;
    }
#endif
    for (Forecast* f : batch) Filter(f->input, f->coded, f->stretches);
  }
  ~LzPacker() override {
    {
      std::lock_guard<std::mutex> lock(planning.mutex);
      planning.stop = true;
    }
    planning.changed.notify_all();
    for (std::thread& t : planning.threads) t.join();
  }

  void Begin() override {
    current.reset();
    currentAt = 0;
    if (!foreseen.empty()) {
      for (; given == 0; batches.pop_front()) {
        WaitPlanned(batches.front());
        for (; given < batches.front(); given++) {
          const Forecast& f = *foreseen[given];
          const ByteVector& bytes = filters ? f.coded : f.input;
          encoder.Foresee(bytes.data(), bytes.size());
        }
      }
      current = std::move(foreseen.front());
      foreseen.pop_front();
      given--;
      foreseenBytes -= current->input.size();
    }
    whole = filters || coder != Coder::kLz;
    decided = stored = itemSolid = false;
    heldInput.clear();
    heldPacked.clear();
    if (!whole) StartLz();
  }
  void Pack(const u8* data, usize size, ByteVector& out) override {
    if (current && !whole) {
      // The item streams: the encoder checks its bytes, this the order.
      if (current->input.size() - currentAt < size ||
          !std::equal(data, data + size, current->input.begin() + static_cast<isize>(currentAt)))
        Unforesee();
      else
        currentAt += size;
    }
    if (whole) {
      heldInput.insert(heldInput.end(), data, data + size);
      if (heldInput.size() <= kWholeFile) return;
      // Too large to hold: the stream from here, without filters.
      whole = false;
      StartLz();
      encoder.Append(heldInput.data(), heldInput.size(), heldPacked);
      Decide(out, encoder.CodedBytes());
      return;
    }
    if (decided) {
      if (stored)
        out.insert(out.end(), data, data + size);
      else
        encoder.Append(data, size, out);
      return;
    }
    heldInput.insert(heldInput.end(), data, data + size);
    encoder.Append(data, size, heldPacked);
    if (heldInput.size() >= kDecideAfter) Decide(out, encoder.CodedBytes());
  }
  void Finish(ByteVector& out) override {
    if (current && !whole && currentAt != current->input.size()) Unforesee();
    if (whole) {
      FinishWhole(out);
    } else if (!decided) {
      encoder.FinishItem(heldPacked);
      Decide(out, heldInput.size());
    } else if (!stored) {
      encoder.FinishItem(out);
    }
  }

 private:
  static constexpr usize kDecideAfter = 8 << 20;
  static constexpr usize kWholeFile = 64 << 20;
  // The choice between the coders is made per stretch of this many bytes.
  static constexpr u32 kUnit = 4096;
  // Bits a switch costs beyond the trial runs: LZ to PPM the end of block
  // and the PPM block header; PPM to LZ the switch code, the range coder's
  // last bytes and a table block the trial LZ run did not have. Four times
  // those headers, for what neither trial sees: the model goes on in
  // contexts from before the LZ stretch, the LZ tables fit a short block.
  // On large executables that came out 0.2 to 0.7 % smaller than the
  // headers alone, on text and sets of small files within 0.25 %.
  static constexpr u64 kToPpmBits = 4 * 8 * 4, kToLzBits = 4 * 8 * 72;
  // What PPM's slower decoding costs. Measured with kez t of solid -m5
  // archives coded all LZ or all PPM, of wine's DLLs, documentation text and
  // BMP pictures, on the development machine (x86-64, one core): LZ decodes
  // at about 2 ns a byte whatever the data; PPM's time follows its output,
  // about 1 us a packed byte (125 ns a bit: 150 to 200 ns an unpacked byte
  // of code and text, 15 of pictures it packs to 1/60). A stretch goes to
  // PPM only where it saves kBytesPerMs bytes or more for each millisecond
  // of decoding it adds. At 300, kez t of an 85 MB corpus of those three
  // kinds decoded 1.4 times as fast as xz -d of xz -9e's output, at 250 a
  // few per cent slower (more text to PPM), at 200 three times slower.
  static constexpr u64 kLzPicosPerByte = 2000, kPpmPicosPerBit = 125000, kBytesPerMs = 300;
  // The trial PPM run codes the first kPpmSampleUnits of each
  // kPpmWindowUnits of an item, and the rest of them only where PPM codes
  // those first units smaller than LZ or their plan takes it somewhere:
  // with the decoding budget alone, pictures whose first rows LZ took lost
  // PPM's far smaller coding of the rest.
  static constexpr u64 kPpmSampleUnits = 64, kPpmWindowUnits = 512;
  // Items from this size on that continue a PPM model keep a copy of it.
  static constexpr usize kSnapshotFrom = 1 << 20;
  // A mix of both coders must save this part of the LZ coding and these
  // bits more by its plan.
  static constexpr u64 kMixGain = 512, kMixGainBits = 8 * 16;
  // Taking back a large item's LZ coding in a solid stream leaves the match
  // finder with the window before it put in again, which finds less for the
  // files after it: there any plan with PPM must save 1/kLargeSolidGain.
  // On a 200 MB corpus of all kinds that was 0.05 % smaller than without.
  static constexpr usize kLargeSolidItem = 512 << 10;
  static constexpr u64 kLargeSolidGain = 64;
  // Repeats whose earlier copy is this far back, at least kFarRepeat long,
  // are out of LZ's reach; a unit that LZ must not take costs kNever.
  static constexpr u64 kFarReach = kLzWindowSize - 4096, kFarRepeat = 256, kNever = u64{1} << 40;

  // In the encoder's own pieces of 1 MiB, so the bytes stay the same, each
  // counted as done.
  void AppendCounted(LzEncoder& lz, const u8* data, u64 size, ByteVector& out) {
    for (u64 at = 0; at < size; at += 1 << 20) {
      const usize n = static_cast<usize>(std::min<u64>(size - at, 1 << 20));
      lz.Append(data + at, n, out);
      if (work) work->bytes += n;
    }
  }

  // The files foreseen lost their order: the stream goes on without them.
  void Unforesee() {
    {
      std::unique_lock<std::mutex> lock(planning.mutex);
      planning.todo.clear();
      planning.changed.wait(lock, [&] { return planning.busy == 0; });
    }
    batches.clear();
    current.reset();
    foreseen.clear();
    given = 0;
    foreseenBytes = 0;
    encoder.ForgetForecast();
  }

  // A planner's thread: the files in the order they came.
  void Plan() {
    std::unique_lock<std::mutex> lock(planning.mutex);
    for (;;) {
      planning.changed.wait(lock, [&] { return planning.stop || !planning.todo.empty(); });
      if (planning.stop) return;
      Forecast& f = *planning.todo.front();
      planning.todo.pop_front();
      planning.busy++;
      lock.unlock();
      Filter(f.input, f.coded, f.stretches);
      lock.lock();
      planning.busy--;
      f.planned = true;
      planning.changed.notify_all();
    }
  }
  // Until the first n files not given are planned.
  void WaitPlanned(usize n) {
    if (!filters || threads <= 1) return;
    std::unique_lock<std::mutex> lock(planning.mutex);
    planning.changed.wait(lock, [&] {
      for (usize k = 0; k < n; k++)
        if (!foreseen[k]->planned) return false;
      return true;
    });
  }

  // A stretch of the coded item (filtered bytes in place) and its coder.
  struct Segment {
    u64 from, to;
    bool ppm;
  };

  // Begins an item; the decoder forgets its filter programs and the PPM
  // model when the item does not continue the stream.
  void StartLz() {
    programsBefore = programs;
    escapeBefore = ppm.Escape();
    encoder.BeginItem(solid);
    if (!encoder.IsSolid()) {
      programs.clear();
      ppm.NewStream();
    }
    itemSolid = encoder.IsSolid();
  }

  void Decide(ByteVector& out, u64 coded) {
    decided = true;
    stored = heldPacked.size() >= coded;
    if (stored) {
      TakeBack(false);
      out.insert(out.end(), heldInput.begin(), heldInput.end());
    } else {
      encoder.KeepItem();
      out.insert(out.end(), heldPacked.begin(), heldPacked.end());
    }
    heldInput.clear();
    heldPacked.clear();
  }

  void TakeBack(bool usedPpm) {
    encoder.TakeBackItem();
    // The forecasts followed the item.
    for (usize k = 0; k < given; k++) {
      const ByteVector& bytes = filters ? foreseen[k]->coded : foreseen[k]->input;
      encoder.Foresee(bytes.data(), bytes.size());
    }
    programs = programsBefore;
    if (ppmBefore)
      ppm.Restore(*ppmBefore);
    else if (usedPpm)
      ppm.TakeBack(escapeBefore);
  }

  // The file's item with its filters into packed: the stretches as the
  // coder choice gives them to LZ and PPM blocks. Returns whether PPM
  // coded any.
  bool CodeLz(ByteVector& packed) {
    ByteVector coded;
    std::vector<Stretch> stretches;
    if (current && current->input == heldInput) {
      coded.swap(current->coded);
      stretches.swap(current->stretches);
    } else {
      if (current) Unforesee();
      Filter(heldInput, coded, stretches);
    }
    StartLz();
    if (work) work->passes = coder == Coder::kAuto ? 2 : 1;
    ppmBefore.reset();
    u64 planned = 0;
    const std::vector<Segment> segments = Choose(coded, stretches, packed, &planned);
    // Auto's trial LZ run coded the item all LZ into packed: that stands
    // where the plan is LZ throughout, and is taken back for any other. A
    // mix's plan is hopeful (the trial PPM model learned the stretches LZ
    // takes too): mixes planned to save less than 1/kMixGain of the LZ
    // coding came out larger than it on executables, pictures and sound, and
    // on text about even, so the LZ coding stays there. Where that would be
    // stored, PPM codes the item when its trial says that is smaller, its
    // decoding counted (a short file the switch cost tipped).
    if (coder == Coder::kAuto && !coded.empty()) {
      const u64 lzBits = 8 * packed.size();
      const bool large = encoder.IsSolid() && coded.size() >= kLargeSolidItem;
      const bool lzStays =
          (segments.size() == 1 && !segments[0].ppm) ||
          (segments.size() > 1 && planned + lzBits / kMixGain + kMixGainBits > lzBits) ||
          (large && planned + lzBits / kLargeSolidGain > lzBits);
      const u64 ppmBits = 8 * trialBytes[1];
      const bool ppmRather = StoredRather(packed.size()) &&
                             ppmBits + Penalty(ppmBits, coded.size()) + 64 < 8 * heldInput.size();
      if (lzStays && !ppmRather) return false;
      if (work) work->passes = 3;
      const int escape = escapeBefore;
      TakeBack(false);
      StartLz();
      escapeBefore = escape;
      packed.clear();
      if (lzStays) {
        realPpm.clear();
        return CodeSegments(coded, stretches, {{0, coded.size(), true}}, packed);
      }
    }
    // A large item that continues a model keeps a copy of it, for a second
    // coding of the item (below) or a take-back that does not lose it.
    const bool continuedBefore = ppm.Continues();
    if (coder == Coder::kAuto && encoder.IsSolid() && ppm.Continues() &&
        coded.size() >= kSnapshotFrom)
      ppmBefore = ppm.Save();
    realPpm.assign(unitPpm.size(), 0);
    bool usedPpm = CodeSegments(coded, stretches, segments, packed);
    // Takes the coding back and codes the item again by another plan.
    std::vector<Segment> current = segments;  // the plan packed is coded by
    auto recode = [&](const std::vector<Segment>& plan) {
      current = plan;
      TakeBack(usedPpm);
      StartLz();
      packed.clear();
      usedPpm = CodeSegments(coded, stretches, plan, packed);
    };
    // Where the trial PPM run leaned on what it learned from stretches LZ
    // took, the units PPM coded cost more than it said: a second plan with
    // what they cost, coded from the state before when that can be had.
    u64 estimate = 0;
    const bool fresh = !encoder.IsSolid() || ppmBefore || !continuedBefore;
    if (usedPpm && fresh && !unitPpm.empty()) {
      Plan(coded.size(), &estimate);
      if (Cost(packed.size(), segments) > estimate + estimate / 32 + 8 * 1024) {
        for (usize u = 0; u < unitPpm.size(); u++)
          if (realPpm[u]) unitPpm[u] = realPpm[u];
        u64 again = 0;
        const std::vector<Segment> second = Plan(coded.size(), &again);
        if (again + again / 64 < Cost(packed.size(), segments)) {
          ByteVector first;
          packed.swap(first);
          recode(second);
          if (Cost(packed.size(), second) >= Cost(first.size(), segments))
            recode(segments);  // the first plan again
        }
      }
    }
    // The trial PPM model learned the stretches LZ took too, so a mix can
    // come out worse than one coder alone. Then the better of them codes it
    // all where its trial run stands for it: LZ, which is taken back whole,
    // or PPM when the item starts the stream (a fresh model, as in its
    // trial).
    if (coder == Coder::kAuto && !coded.empty()) {
      const std::vector<Segment> lzAll{{0, coded.size(), false}}, ppmAll{{0, coded.size(), true}};
      const bool ppmAlone = !encoder.IsSolid() && Cost(trialBytes[1], ppmAll) < 8 * trialBytes[0];
      const std::vector<Segment>& all = ppmAlone ? ppmAll : lzAll;
      const u64 alone = trialBytes[ppmAlone ? 1 : 0];
      const bool mixed = segments.size() > 1 || segments[0].ppm != ppmAlone;
      // Without a copy, taking PPM back costs the model the next PPM block needs.
      const bool losesModel = usedPpm && encoder.IsSolid() && !ppmBefore;
      const u64 margin = losesModel ? alone / 32 + (16 << 10) : alone / 64 + 64;
      if (mixed && Cost(packed.size(), current) > Cost(alone + margin, all)) recode(all);
    }
    return usedPpm;
  }

  struct Stretch {
    u64 at;  // item offset of the coded stretch
    u32 length;
    FilterPlan plan;
  };
  // A file's bytes as coded, with every filtered stretch in its coded form.
  void Filter(const ByteVector& input, ByteVector& coded, std::vector<Stretch>& stretches) const {
    const std::span<const u8> data(input);
    std::vector<FilterPlan> plans;
    if (filters) plans = PlanFilterJobs(data, level);
    // PPM alone takes only the code filters; the others are made for LZ,
    // and on text, where PPM is in play, they rarely pay even there.
    if (coder == Coder::kPpm || (coder == Coder::kAuto && LooksLikeText(input)))
      std::erase_if(plans, [](const FilterPlan& p) {
        return p.kind != kVmCallAddr && p.kind != kVmCallJumpAddr;
      });
    u64 from = 0;
    coded.reserve(data.size());
    for (const FilterPlan& plan : plans) {
      coded.insert(coded.end(), data.begin() + from, data.begin() + plan.start);
      std::vector<u8> stretch = ApplyForward(plan, data.subspan(plan.start, plan.length));
      stretches.push_back({coded.size(), static_cast<u32>(stretch.size()), plan});
      coded.insert(coded.end(), stretch.begin(), stretch.end());
      from = plan.start + plan.length;
    }
    coded.insert(coded.end(), data.begin() + from, data.end());
  }
  // A file handed over before its turn, as it will be coded.
  struct Forecast {
    ByteVector input, coded;  // coded: with filters only
    std::vector<Stretch> stretches;
    bool planned = false;  // by a planner (under its mutex)
  };

  // The decoder's mark for a stretch; a program it does not know yet comes
  // with its code and takes the next number.
  FilterMark MarkFor(const Stretch& s) {
    FilterMark mark{s.at, s.length, 0, nullptr, s.plan.r0, s.plan.r1};
    auto known = programs.find(s.plan.kind);
    if (known != programs.end()) {
      mark.number = known->second;
    } else {
      mark.number = static_cast<u32>(programs.size());
      mark.code = &StandardBytecode(s.plan.kind);
      programs[s.plan.kind] = mark.number;
    }
    return mark;
  }

  bool CodeSegments(const ByteVector& coded, const std::vector<Stretch>& stretches,
                    const std::vector<Segment>& segments, ByteVector& packed) {
    bool usedPpm = false, ppmItem = false, ok = true;
    usize next = 0;  // first stretch not yet marked
    const PpmOptions options = PpmFor(coded.size());
    for (const Segment& seg : segments) {
      u64 pos = seg.from;
      const u8* base = coded.data();
      if (seg.ppm) {
        encoder.EndForPpm(packed);
        ok = ok && (ppmItem ? ppm.BeginBlock(options, base + seg.from, seg.to - seg.from, packed)
                            : ppm.BeginItem(options, base + seg.from, seg.to - seg.from, packed));
        usedPpm = ppmItem = true;
        // In pieces up to each unit's end, for what each unit costs.
        usize unitOut = packed.size();
        while (pos < seg.to) {
          u64 stop = std::min<u64>(seg.to, (pos / kUnit + 1) * kUnit);
          if (next < stretches.size() && stretches[next].at < stop) stop = stretches[next].at;
          ok = ok && ppm.Encode(base + pos, stop - pos, packed);
          if (work) work->bytes += stop - pos;
          pos = stop;
          if (next < stretches.size() && stretches[next].at == pos && pos < seg.to) {
            // The filter block just before its stretch's first byte.
            ok = ok && ppm.Filter(FilterBlockBytes(MarkFor(stretches[next]), 0), packed);
            next++;
          }
          if ((pos % kUnit == 0 || pos == seg.to) && (pos - 1) / kUnit < realPpm.size()) {
            realPpm[(pos - 1) / kUnit] = 8 * (packed.size() - unitOut);
            unitOut = packed.size();
          }
        }
        encoder.AppendUncoded(base + seg.from, seg.to - seg.from);
      } else {
        if (encoder.InPpm()) {
          ok = ok && ppm.EndBlock(packed);
          encoder.ResumeAfterPpm();
        }
        for (; next < stretches.size() && stretches[next].at < seg.to; next++) {
          const Stretch& s = stretches[next];
          AppendCounted(encoder, base + pos, s.at - pos, packed);
          encoder.AddFilter(MarkFor(s));
          pos = s.at;
        }
        AppendCounted(encoder, base + pos, seg.to - pos, packed);
        if (ppmItem) ppm.Witness(base + seg.from, seg.to - seg.from);
      }
    }
    if (encoder.InPpm()) ok = ppm.FinishItem(packed) && ok;
    encoder.FinishItem(packed);
    // A model that fails on its own symbols is a fault; the file is then
    // stored rather than coded wrong.
    if (!ok) packed.assign(coded.size() + 1, 0);
    return usedPpm;
  }

  PpmOptions PpmFor(usize size) const {
    PpmOptions o;
    // Order 12 beat 6 and 8 on every kind tried, text and code, large and
    // small, alone and beside LZ (which takes the long repeats that make
    // high orders pay least); above 12 the gain is a fraction of a percent
    // for more memory and time. At order 12 binary data fills about 8 bytes
    // of model per byte, and a model that fills starts again: what it
    // forgets is what repeats beyond the LZ window need. A solid set keeps
    // one model, so its memory does not follow each file.
    o.order = ppmOrder ? ppmOrder : 12;
    o.memoryMiB = PpmMemoryMiB(ppmMemory, solid, size);
    return o;
  }

  // Which coder takes which stretch of the coded item. Auto: trial runs of
  // both coders over all of it give the bits per kUnit bytes; the cheapest
  // sequence of choices with the switch costs wins (*bits its cost), and
  // neighbours of one kind merge. The LZ run is the real encoder's coding
  // of the item all LZ, left in packed; the PPM run goes on with its own
  // trial stream in a solid set, and codes a window's units past its sample
  // only where the sample shows PPM can win (so, beyond the first sample,
  // after the LZ run on any thread count); PPM cannot take units it did not
  // code.
  std::vector<Segment> Choose(const ByteVector& coded, const std::vector<Stretch>& stretches,
                              ByteVector& packed, u64* bits) {
    const u64 n = coded.size();
    unitLz.clear(), unitPpm.clear();
    if (coder != Coder::kAuto || n == 0) return {{0, n, coder == Coder::kPpm}};
    const u64 units = (n + kUnit - 1) / kUnit;
    // The two runs share nothing but the item: the PPM run has its own
    // model, the LZ run alone touches the encoder and the program numbers.
    std::vector<u64> lzBits;
    PpmRun run;
    run.units.assign(units, kNever);
    const u64 first = std::min(units, kPpmSampleUnits);
#if !defined(__GLIBCXX__) || defined(_GLIBCXX_HAS_GTHREADS)
    if (trialThreads && n >= kTrialsApartFrom) {
      std::thread lzTrial([&] { lzBits = TrialLz(coded, stretches, units, packed); });
      TrialPpm(coded, 0, first, run);
      lzTrial.join();
    }
#endif
    if (lzBits.empty())
      lzBits = TrialLz(coded, stretches, units, packed), TrialPpm(coded, 0, first, run);
    unitLz.resize(units);
    for (u64 u = 0; u < units; u++) unitLz[u] = Delta(lzBits, u);
    bool tried = false, whole = true;  // PPM on some units, on all
    for (u64 from = 0; from < units; from += kPpmWindowUnits) {
      const u64 sample = std::min(units, from + kPpmSampleUnits);
      const u64 to = std::min(units, from + kPpmWindowUnits);
      if (from > 0) TrialPpm(coded, from, sample, run);
      u64 lzSample = 0, ppmSample = 0, planned = 0;
      for (u64 u = from; u < sample; u++) lzSample += unitLz[u], ppmSample += run.units[u];
      const std::span<const u64> lz(unitLz), ppm(run.units);
      Plan(lz.subspan(from, sample - from), ppm.subspan(from, sample - from),
           std::min(n, sample * kUnit) - from * kUnit, &planned);
      if (ppmSample < lzSample || planned < lzSample) {
        tried = true;
        TrialPpm(coded, sample, to, run);
      } else if (sample < to) {
        whole = false;
      }
    }
    const usize ended = run.sink.size();
    trialPpm->FinishItem(run.sink);
    if (run.units[units - 1] != kNever) run.units[units - 1] += 8 * (run.sink.size() - ended);
    trialBytes[0] = lzBits[units] / 8;
    trialBytes[1] = whole ? (run.sink.size() - run.header) : kNever;
    if (!tried) {
      unitLz.clear();
      if (bits) *bits = lzBits[units];
      return {{0, n, false}};
    }
    unitPpm = std::move(run.units);
    ReachFarRepeats(coded);
    return Plan(n, bits);
  }

  // Repeats beyond the window are cheap for PPM only when it coded their
  // earlier copy too, which the trial costs do not tell: its PPM run saw
  // every byte. So two plans are weighed: one where PPM gets no credit for
  // them, and one where the units holding their earlier copies must be PPM.
  // The cheaper stands; in the second the earlier copies stay PPM's through
  // a second plan with real costs.
  void ReachFarRepeats(const ByteVector& coded) {
    const std::vector<FarRepeat> repeats = FindFarRepeats(coded, kFarReach, kFarRepeat);
    if (repeats.empty()) return;
    const u64 units = unitLz.size();
    std::vector<u8> later(units), earlier(units);
    auto mark = [](std::vector<u8>& marks, u64 from, u64 length) {
      for (u64 u = from / kUnit; u * kUnit < from + length; u++) marks[u] = 1;
    };
    for (const FarRepeat& r : repeats) mark(later, r.at, r.length), mark(earlier, r.from, r.length);
    const std::vector<u64> lz = unitLz, ppm = unitPpm;
    for (u64 u = 0; u < units; u++)
      if (later[u] && !earlier[u]) unitPpm[u] = std::max(ppm[u], lz[u]);
    u64 without = 0, with = 0;
    Plan(coded.size(), &without);
    const std::vector<u64> uncredited = unitPpm;
    unitPpm = ppm;
    for (u64 u = 0; u < units; u++)
      if (earlier[u]) unitLz[u] = kNever;
    Plan(coded.size(), &with);
    if (with >= without) unitLz = lz, unitPpm = uncredited;
  }

  // The cheapest sequence of coders for the unit costs unitLz and
  // unitPpm with PPM's decoding penalty, neighbours of one kind merged;
  // *bits gets its cost, the penalty included.
  std::vector<Segment> Plan(u64 n, u64* bits) const { return Plan(unitLz, unitPpm, n, bits); }
  // The same by the unit costs lz and ppm of the item's first n bytes.
  std::vector<Segment> Plan(std::span<const u64> lz, std::span<const u64> ppm, u64 n,
                            u64* bits) const {
    const u64 units = lz.size();
    // best[k][u]: cheapest bits of units 0..u with unit u coded by k (0 LZ, 1 PPM).
    std::vector<u64> best[2];
    std::vector<u8> from[2];
    for (int k = 0; k < 2; k++) best[k].resize(units), from[k].resize(units);
    auto slower = [&](u64 u) { return Penalty(ppm[u], std::min(n, (u + 1) * kUnit) - u * kUnit); };
    best[0][0] = lz[0];
    best[1][0] = ppm[0] + slower(0) + kToPpmBits;
    for (u64 u = 1; u < units; u++) {
      const u64 cost[2] = {lz[u], ppm[u] + slower(u)};
      const u64 switchIn[2] = {kToLzBits, kToPpmBits};
      for (int k = 0; k < 2; k++) {
        const u64 stay = best[k][u - 1], change = best[1 - k][u - 1] + switchIn[k];
        from[k][u] = static_cast<u8>(stay <= change ? k : 1 - k);
        best[k][u] = std::min(stay, change) + cost[k];
      }
    }
    int k = best[1][units - 1] < best[0][units - 1] ? 1 : 0;
    if (bits) *bits = best[k][units - 1];
    std::vector<Segment> segments;
    for (u64 u = units; u-- > 0;) {
      const u64 a = u * kUnit, b = std::min(n, a + kUnit);
      if (!segments.empty() && segments.back().ppm == (k == 1))
        segments.back().from = a;
      else
        segments.push_back({a, b, k == 1});
      k = from[k][u];
    }
    std::reverse(segments.begin(), segments.end());
    return segments;
  }

  // The decoding budget's charge in bits for `bytes` bytes that PPM codes
  // in `bits` bits instead of LZ.
  u64 Penalty(u64 bits, u64 bytes) const {
    const u64 ppm = bits * kPpmPicosPerBit, lz = bytes * kLzPicosPerByte;
    return ppm > lz ? (ppm - lz) / 1000 * 8 * bytesPerMs / 1000000 : 0;
  }
  // The bits of a coding of `packed` bytes by these segments with the
  // budget's charge for their PPM units (by unitPpm).
  u64 Cost(u64 packed, const std::vector<Segment>& segments) const {
    u64 bits = 8 * packed;
    if (bytesPerMs == 0) return bits;
    for (const Segment& s : segments)
      for (u64 u = s.from / kUnit; s.ppm && u * kUnit < s.to && u < unitPpm.size(); u++)
        bits += Penalty(unitPpm[u], std::min(s.to, (u + 1) * kUnit) - u * kUnit);
    return bits;
  }

  static u64 Delta(const std::vector<u64>& at, u64 u) {
    return at[u + 1] > at[u] ? at[u + 1] - at[u] : 0;
  }

  // Codes the item all LZ into sink; the bits at each unit boundary
  // (units + 1 of them).
  std::vector<u64> TrialLz(const ByteVector& coded, const std::vector<Stretch>& stretches,
                           u64 units, ByteVector& sink) {
    std::vector<LzEncoder::CostMark> log;
    encoder.LogCosts(&log, kUnit / 4);
    CodeSegments(coded, stretches, {{0, coded.size(), false}}, sink);
    encoder.LogCosts(nullptr, 0);
    std::vector<u64> at(units + 1);
    usize m = 0;
    u64 lastOffset = 0, lastBits = 0;
    for (u64 u = 0; u <= units; u++) {
      const u64 boundary = std::min<u64>(u * kUnit, coded.size());
      while (m < log.size() && log[m].offset < boundary) {
        lastOffset = log[m].offset, lastBits = log[m].bits;
        m++;
      }
      // Between two marks the bits grow evenly with the offset.
      if (m == log.size()) {
        at[u] = 8 * sink.size();
      } else {
        const LzEncoder::CostMark& next = log[m];
        at[u] = lastBits + (next.bits - lastBits) * (boundary - lastOffset) /
                               std::max<u64>(1, next.offset - lastOffset);
      }
    }
    at[units] = std::max(at[units], at[units - 1]);
    return at;
  }

  // The trial PPM run of an item so far: the bits of each unit it coded,
  // kNever for the others.
  struct PpmRun {
    ByteVector sink;
    std::vector<u64> units;
    usize header = 0;
    bool begun = false;
  };

  // Goes on with the trial PPM run over units from..to of the item; the
  // caller ends the item.
  void TrialPpm(const ByteVector& coded, u64 from, u64 to, PpmRun& run) {
    if (!run.begun) {
      if (!trialPpm) trialPpm = std::make_unique<PpmEncoder>();
      if (!solid || !trialStarted) trialPpm->NewStream();
      trialStarted = true;
      trialPpm->BeginItem(PpmFor(coded.size()), coded.data(), coded.size(), run.sink);
      run.header = run.sink.size();
      run.begun = true;
    }
    for (u64 u = from; u < to; u++) {
      const u64 a = u * kUnit, b = std::min<u64>(coded.size(), a + kUnit);
      const usize before = run.sink.size();
      trialPpm->Encode(coded.data() + a, b - a, run.sink);
      if (work) work->bytes += b - a;
      run.units[u] = 8 * (run.sink.size() - before);
    }
  }

  // Whether the held item is better stored than coded in `packed` bytes by
  // the item just coded. In a solid stream new tables serve the files after
  // this one too (they are sent when those gain by them), so they are not
  // this file's cost.
  bool StoredRather(u64 packed) const {
    const usize size = heldInput.size();
    const u64 tables = size > 0 && encoder.IsSolid() ? encoder.TableBits() / 8 : 0;
    return packed - std::min<u64>(tables, packed) >= size;
  }

  void FinishWhole(ByteVector& out) {
    decided = true;
    const usize size = heldInput.size();
    ByteVector packed;
    bool usedPpm = false;
    if (size > 0) usedPpm = CodeLz(packed);
    stored = StoredRather(packed.size());
    if (stored) {
      if (size > 0) TakeBack(usedPpm);
      itemSolid = false;
      out.insert(out.end(), heldInput.begin(), heldInput.end());
    } else {
      encoder.KeepItem();
      out.insert(out.end(), packed.begin(), packed.end());
    }
    heldInput.clear();
    ppmBefore.reset();
  }

  // Mostly printable bytes, line ends and UTF-8, no zeros.
  static bool LooksLikeText(const ByteVector& data) {
    const usize n = std::min<usize>(data.size(), 1 << 16);
    usize text = 0;
    for (usize i = 0; i < n; i++) {
      const u8 c = data[i];
      if (c == 0) return false;
      text += (c >= 32 && c < 127) || c == '\n' || c == '\r' || c == '\t' || c >= 0x80;
    }
    return text * 100 >= n * 95;
  }

  const int level;
  const bool solid, filters;
  const Coder coder;
  const u32 ppmOrder, ppmMemory;
  const bool trialThreads;
  PackWork* const work;
  const u64 bytesPerMs;  // 0: no decoding budget
  const u32 threads;
  LzEncoder encoder;
  PpmEncoder ppm;
  int escapeBefore = 2;  // the decoder's escape symbol before the current item
  std::unique_ptr<PpmEncoder::Snapshot> ppmBefore;  // the model before it, when kept
  // Auto's trial PPM run, its own stream.
  std::unique_ptr<PpmEncoder> trialPpm;
  bool trialStarted = false;
  u64 trialBytes[2] = {};  // what each trial run took for the current item
  // Bits of each kUnit bytes of the current item: by the trial runs, and
  // as the PPM blocks coded them (0 where LZ did).
  std::vector<u64> unitLz, unitPpm, realPpm;
  bool whole = false, decided = false, stored = false, itemSolid = false;
  ByteVector heldInput, heldPacked;
  // In order; the first `given` are with the encoder, the others planned
  // by the planners.
  std::deque<std::unique_ptr<Forecast>> foreseen;
  usize given = 0;
  std::deque<usize> batches;  // files of each call of Foresee not given yet
  struct Planning {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Forecast*> todo;
    usize busy = 0;
    bool stop = false;
    std::vector<std::thread> threads;
  } planning;
  u64 foreseenBytes = 0;              // of their input
  std::unique_ptr<Forecast> current;  // the item's own, when foreseen
  usize currentAt = 0;                // of it, streamed so far
  // Program numbers the decoder knows, by filter; as they were before the
  // current item, for its take-back.
  std::map<VmStandardFilter, u32> programs, programsBefore;
};

}  // namespace

u64 PackerMemoryMiB(const PackOptions& options, u64 largestItem) {
  if (options.method <= 0) return 0;
  // The match finder, window and parse of each level, measured, with the
  // finder's take-back journal.
  static const u64 kLzMiB[] = {24, 28, 34, 84, 96};
  const int level = std::clamp(options.method, 1, 5);
  const Coder coder =
      options.coder == Coder::kDefault ? (level == 5 ? Coder::kAuto : Coder::kLz) : options.coder;
  // The stretches parsed apart, on each thread; the encoder holds the
  // bytes of an Append (an item held whole).
  const u64 lz = kLzMiB[level - 1] + LzEncoder::ExtraMiB(level, options.threads) +
                 (std::min<u64>(largestItem, u64{64} << 20) >> 20);
  u64 across = 0;
  if (options.solid && coder == Coder::kLz && level <= 3) {
    // The files read ahead, as they are and filtered, and what each
    // thread's planning of filters holds (measured, 28 MiB).
    const u64 wish = LzEncoder(level).ForesightBytes() >> 20;
    across = LzEncoder::AcrossMiB(level) + 2 * wish + 28 * std::max(options.threads, 1u);
  }
  const u64 ppm = PpmMemoryMiB(options.ppmMemoryMiB, options.solid, largestItem);
  // Auto runs a trial PPM model beside the real one.
  if (coder == Coder::kAuto) return lz + 2 * ppm;
  return coder == Coder::kPpm ? lz + ppm : lz + across;
}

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
