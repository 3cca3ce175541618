#include "pack/archive_writer.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

#include "crypto/crc32.h"
#include "pack/host_file.h"
#include "pack/temp_outputs.h"
#include "platform/volume_name.h"
#include "ui/report.h"

namespace fs = std::filesystem;

namespace {

// Most bytes taken from a source file in one read; packing, encryption and volume splitting run
// once per such chunk.
constexpr usize kReadChunk = 1 << 20;
// Output is held back up to this much, so that the header of an entry that
// fits in it is filled in without a seek.
constexpr usize kOutputBuffer = 4 << 20;

Problem Fail(const fs::path& file, std::string reason, int exitCode) {
  return {DisplayPath(file), std::move(reason), exitCode};
}

// Byte offset of the extension's dot in a file name, or npos.
usize ExtensionDot(const std::string& name) {
  usize dot = name.rfind('.');
  // A name such as ".profile" starts with its only dot and counts as having no extension.
  return dot == 0 ? std::string::npos : dot;
}

// ".part" and digits right in front of the extension (or at the end).
bool CountsItsPart(const std::string& name) {
  usize end = ExtensionDot(name);
  if (end == std::string::npos) end = name.size();
  usize digits = end;
  while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9') digits--;
  // At least one digit is required, and five characters in front of the digits; without the second
  // test digits - 5 would wrap around. In "a.part12.kez" end is 8 and digits is 6, so the five
  // characters from index 1 are compared.
  if (digits == end || digits < 5) return false;
  std::string part = name.substr(digits - 5, 5);
  std::transform(part.begin(), part.end(), part.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
  return part == ".part";
}

// One output file, written under a temporary name beside its target.
class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() {
    if (file) std::fclose(file);
  }

  bool Open(const fs::path& to, Problem* error) {
    target = to;
    std::string reason;
    temp = to;
    temp += ".kez-tmp";
    // One left by a run that was killed is of no use to anyone.
    std::error_code ec;
    fs::remove(temp, ec);
    file = OpenHostFile(temp, true, &reason);
    if (!file) {
      temp.clear();
      *error = Fail(to, "cannot create: " + reason, kExitCreate);
      return false;
    }
    RegisterTempOutput(temp);
    return true;
  }

  bool Write(const u8* data, usize size, Problem* error) {
    buffer.insert(buffer.end(), data, data + size);
    return buffer.size() < kOutputBuffer || Flush(error);
  }
  bool Write(const ByteVector& bytes, Problem* error) {
    return Write(bytes.data(), bytes.size(), error);
  }

  // Overwrites bytes already written at offset `at`.
  bool Patch(u64 at, const ByteVector& bytes, Problem* error) {
    if (at >= flushed) {
      std::memcpy(buffer.data() + (at - flushed), bytes.data(), bytes.size());
      return true;
    }
    if (!Flush(error)) return false;
    if (!SeekHostFile(file, at) ||
        std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() ||
        !SeekHostFile(file, flushed))
      return WriteFailed(error);
    return true;
  }

  bool Close(Problem* error) {
    bool ok = Flush(error);
    int closed = std::fclose(file);
    file = nullptr;
    if (ok && closed != 0) return WriteFailed(error);
    return ok;
  }

  u64 Position() const { return flushed + buffer.size(); }
  const fs::path& Temp() const { return temp; }
  const fs::path& Target() const { return target; }

 private:
  bool Flush(Problem* error) {
    if (buffer.empty()) return true;
    if (std::fwrite(buffer.data(), 1, buffer.size(), file) != buffer.size())
      return WriteFailed(error);
    flushed += buffer.size();
    buffer.clear();
    return true;
  }
  bool WriteFailed(Problem* error) {
    *error = Fail(target, "cannot write: " + LastErrorText(), kExitWrite);
    return false;
  }

  std::FILE* file = nullptr;
  fs::path target, temp;
  u64 flushed = 0;
  ByteVector buffer;
};

// A standard library without threads (the win32 cross build's) codes on
// the writer's thread alone.
#if !defined(__GLIBCXX__) || defined(_GLIBCXX_HAS_GTHREADS)
#define PACK_THREADS 1
constexpr bool kHaveThreads = true;
#else
constexpr bool kHaveThreads = false;
#endif

// Items larger than this are coded by the writer as it streams them; the
// smaller ones of a non-solid archive may be coded ahead, whole, in memory.
constexpr u64 kAheadItemMax = 64 << 20;
// Input bytes coded ahead of the item the writer waits for, per thread, and
// items per thread.
constexpr u64 kAheadBytesPerThread = 16 << 20;
constexpr usize kAheadItemsPerThread = 16;

bool IsDirectoryEntry(const EntryFields& f) {
  return (f.flags & kFileDirectoryMask) == kFileDirectoryMask;
}

// Why the read of `entry` from `source` stopped at `done` of its `size` bytes.
Problem ShortRead(const ArchiveEntry& entry, std::FILE* source, u64 done, u64 size) {
  if (std::ferror(source)) return {entry.display, "cannot read: " + LastErrorText(), kExitFatal};
  return {entry.display,
          "shrank while it was read: " + std::to_string(done) + " of " + std::to_string(size) +
              " bytes",
          kExitFatal};
}

// An entry's data as a worker coded it: what the writer would have had by
// reading and packing it itself.
struct CodedEntry {
  std::optional<Problem> failure;  // cannot open or read: the archive fails there
  std::string openFailure;         // why it could not be opened, when that was the failure
  std::optional<Problem> warning;  // grew while it was read
  EntryFields fields;              // as the packer settled them
  ByteVector packed;               // before encryption
  u32 crc = 0;
};

#ifdef PACK_THREADS
// Reads an entry's file and packs it whole; a packer's output before it
// settles the entry is empty (it decides first), so the settled fields hold
// for every byte.
CodedEntry CodeEntry(Packer& packer, const ArchiveEntry& entry, const EntryFields& header) {
  CodedEntry coded;
  coded.fields = header;
  std::string reason;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> source(OpenHostFile(entry.source, false, &reason),
                                                         std::fclose);
  if (!source) {
    coded.failure = Problem{entry.display, "cannot open: " + reason, kExitOpen};
    coded.openFailure = reason.empty() ? "cannot be opened" : reason;
    return coded;
  }
  packer.Begin();
  ByteVector chunk(static_cast<usize>(std::min<u64>(kReadChunk, header.unpackedSize)));
  u32 crc = 0xFFFFFFFF;
  u64 left = header.unpackedSize;
  while (left > 0) {
    usize want = static_cast<usize>(std::min<u64>(left, chunk.size()));
    usize got = std::fread(chunk.data(), 1, want, source.get());
    if (got < want) {
      coded.failure =
          ShortRead(entry, source.get(), header.unpackedSize - left + got, header.unpackedSize);
      return coded;
    }
    left -= got;
    crc = Crc32Update(crc, chunk.data(), got);
    packer.Pack(chunk.data(), got, coded.packed);
  }
  if (std::fgetc(source.get()) != EOF)
    coded.warning = Problem{entry.display,
                            "grew while it was read; its first " +
                                std::to_string(header.unpackedSize) + " bytes are stored",
                            kExitWarning};
  packer.Finish(coded.packed);
  packer.Settle(coded.fields);
  coded.crc = crc ^ 0xFFFFFFFF;
  return coded;
}

// Codes the entries of a non-solid archive on worker threads while the
// writer writes them in order. Each item is independent of the others then,
// so a packer per worker gives the bytes one packer would. Workers take the
// entries in order and stay within a window of items and input bytes ahead
// of the writer; the entry the writer waits for always goes.
class AheadCoder {
 public:
  AheadCoder(const PackOptions& pack, const std::vector<ArchiveEntry>& entries,
             const std::vector<EntryFields>& headers, u32 threads)
      : entries(entries),
        headers(headers),
        results(entries.size()),
        maxItems(kAheadItemsPerThread * threads),
        maxBytes(kAheadBytesPerThread * threads) {
    // The engine makes its CRC tables on first use, which is not safe from
    // several threads at once.
    const ByteVector warm(4096);
    Crc32Update(0, warm.data(), warm.size());
    for (u32 t = 0; t < threads; t++) {
      std::string reason;
      PackOptions alone = pack;
      alone.threads = 1;  // the workers keep the cores busy
      std::unique_ptr<Packer> packer = MakePacker(alone, &reason);
      workers.emplace_back([this, p = std::shared_ptr<Packer>(std::move(packer))] { Work(*p); });
    }
  }
  AheadCoder(const AheadCoder&) = delete;
  AheadCoder& operator=(const AheadCoder&) = delete;
  ~AheadCoder() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stop = true;
    }
    changed.notify_all();
    for (std::thread& t : workers) t.join();
  }

  static bool Takes(const EntryFields& header) {
    return !IsDirectoryEntry(header) && header.unpackedSize > 0 &&
           header.unpackedSize <= kAheadItemMax;
  }

  // Waits for entry i (Takes(headers[i])) and hands its coding over.
  CodedEntry Take(usize i) {
    std::unique_lock<std::mutex> lock(mutex);
    waitingFor = i;
    changed.notify_all();
    changed.wait(lock, [&] { return results[i] != nullptr; });
    CodedEntry coded = std::move(*results[i]);
    results[i].reset();
    heldBytes -= headers[i].unpackedSize;
    heldItems--;
    changed.notify_all();
    return coded;
  }

 private:
  void Work(Packer& packer) {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      while (next < entries.size() && !Takes(headers[next])) next++;
      if (stop || next == entries.size()) return;
      const u64 size = headers[next].unpackedSize;
      const bool room = heldItems < maxItems && heldBytes + size <= maxBytes;
      if (!room && next != waitingFor && heldItems > 0) {
        changed.wait(lock);
        continue;
      }
      const usize i = next++;
      heldBytes += size;
      heldItems++;
      lock.unlock();
      auto coded = std::make_unique<CodedEntry>(CodeEntry(packer, entries[i], headers[i]));
      lock.lock();
      results[i] = std::move(coded);
      changed.notify_all();
    }
  }

  const std::vector<ArchiveEntry>& entries;
  const std::vector<EntryFields>& headers;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::unique_ptr<CodedEntry>> results;  // coded, not yet taken
  usize next = 0;                                    // the first entry no worker took
  usize waitingFor = std::numeric_limits<usize>::max();
  u64 heldBytes = 0;  // input of the entries taken and not yet handed over
  usize heldItems = 0;
  const usize maxItems;
  const u64 maxBytes;
  bool stop = false;
  std::vector<std::thread> workers;
};

#else
// Never made: ThreadsFor gives one thread.
class AheadCoder {
 public:
  AheadCoder(const PackOptions&, const std::vector<ArchiveEntry>&, const std::vector<EntryFields>&,
             u32) {}
  static bool Takes(const EntryFields&) { return false; }
  CodedEntry Take(usize) { return {}; }
};
#endif

// Reads the files of a solid stream ahead of their turn for the packer
// (Packer::Foresee): from the current one on, in order, while what it holds
// is below the packer's wish, topped up once it falls by a quarter of it,
// so that the stretches of many files are parsed at once. A file that is
// larger than the wish or cannot be read ends the read-ahead until its
// turn has passed; its turn then reads it, and fails, as without it. What
// is read depends on the files alone, never on the threads.
class Foresight {
 public:
  Foresight(Packer& packer, const std::vector<ArchiveEntry>& entries,
            const std::vector<EntryFields>& headers)
      : packer(packer), entries(entries), headers(headers) {}

  // Before entry i's turn.
  void Before(usize i) {
    const u64 wish = packer.ForesightBytes();
    if (wish == 0 || packer.Foreseen() > wish - wish / 4) return;
    next = std::max(next, i);
    std::vector<ByteVector> files;
    u64 bytes = packer.Foreseen();
    for (; next < entries.size() && bytes < wish; next++) {
      const EntryFields& h = headers[next];
      if (IsDirectoryEntry(h) || h.unpackedSize == 0) continue;
      if (h.unpackedSize > wish) break;
      ByteVector& file = files.emplace_back(static_cast<usize>(h.unpackedSize));
      std::string reason;
      std::unique_ptr<std::FILE, int (*)(std::FILE*)> source(
          OpenHostFile(entries[next].source, false, &reason), std::fclose);
      if (!source || std::fread(file.data(), 1, file.size(), source.get()) != file.size()) {
        files.pop_back();
        break;
      }
      bytes += file.size();
    }
    if (!files.empty()) packer.Foresee(std::move(files));
  }

 private:
  Packer& packer;
  const std::vector<ArchiveEntry>& entries;
  const std::vector<EntryFields>& headers;
  usize next = 0;  // the first entry not read ahead
};

// The blocks every volume begins and ends with.
struct VolumeFrame {
  VolumeFrame(const WriterOptions& options, const ArchiveCipher& cipher)
      : volumes(options.volumeSize != 0), cipher(cipher) {
    AppendMarker(start);
    MainBlock main{};
    main.flags = volumes ? kMainVolume | (options.oldVolumeNames ? 0 : kMainNewNumbering) : 0;
    if (options.pack.solid) main.flags |= kMainSolid;
    cipher.MarkMainBlock(main);
    AppendMainBlock(start, main);
  }
  // Within a set every end block carries its volume's index, so both kinds
  // have one size.
  ByteVector End(bool next, u32 volumeIndex) const {
    EndBlock end{};
    end.flags = volumes ? kEndVolumeIndex : 0;
    if (next) end.flags |= kEndNextVolume;
    end.volumeIndex = static_cast<u16>(volumeIndex);
    ByteVector bytes;
    AppendEndBlock(bytes, end);
    return cipher.Seal(bytes);
  }
  usize EndSize() const { return End(false, 0).size(); }
  usize Overhead() const { return start.size() + EndSize(); }

  bool volumes;
  const ArchiveCipher& cipher;
  ByteVector start;  // marker and main block
};

// Writes the volumes of one archive, one entry after another.
class SetWriter {
 public:
  SetWriter(const WriterOptions& options, Packer& packer, const ArchiveCipher& cipher,
            std::vector<Problem>& warnings)
      : options(options),
        packer(packer),
        cipher(cipher),
        warnings(warnings),
        frame(options, cipher),
        endSize(frame.EndSize()) {}

  bool Start(const fs::path& first, const ByteVector& comment) {
    name = first;
    return OpenVolume() && Write(options.module) && Write(frame.start) && Write(comment);
  }

  bool Add(const ArchiveEntry& entry, const EntryFields& header, usize headerSize) {
    EntryFields fields = header;
    fileCrc = 0;  // of no bytes
    const bool hasData = !IsDirectoryEntry(fields) && fields.unpackedSize > 0;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> source(nullptr, std::fclose);
    if (!IsDirectoryEntry(fields)) {
      std::string reason;
      source.reset(OpenHostFile(entry.source, false, &reason));
      if (!source && !options.strictInputs) {
        warnings.push_back(
            {entry.display, "cannot open: " + reason + "; not stored", kExitWarning});
        return true;
      }
      if (!source) {
        error = {entry.display, "cannot open: " + reason, kExitOpen};
        return false;
      }
    }
    if (room() < headerSize + (hasData ? 1 : 0) && !NextVolume()) return false;
    if (!BeginPart(fields)) return false;
    if (!hasData) return EndPart(fields, true);

    packer.Begin();
    ItemEncryptor encryptor(cipher, fields);
    // One buffer for every file: clearing a fresh one each time costs a
    // tree of small files more than reading them.
    if (chunk.size() < kReadChunk) chunk.resize(kReadChunk);
    u32 crc = 0xFFFFFFFF;
    u64 left = fields.unpackedSize;
    while (left > 0) {
      usize want = static_cast<usize>(std::min<u64>(left, chunk.size()));
      usize got = std::fread(chunk.data(), 1, want, source.get());
      if (got < want) {
        error =
            ShortRead(entry, source.get(), fields.unpackedSize - left + got, fields.unpackedSize);
        return false;
      }
      left -= got;
      if (options.progress) options.progress->bytesRead += got;
      crc = Crc32Update(crc, chunk.data(), got);
      packed.clear();
      packer.Pack(chunk.data(), got, packed);
      packer.Settle(fields);
      encryptor.Encrypt(packed);
      if (!Drain(fields)) return false;
    }
    if (std::fgetc(source.get()) != EOF)
      warnings.push_back({entry.display,
                          "grew while it was read; its first " +
                              std::to_string(fields.unpackedSize) + " bytes are stored",
                          kExitWarning});
    packed.clear();
    packer.Finish(packed);
    packer.Settle(fields);
    encryptor.Finish(packed);
    if (!Drain(fields)) return false;
    fileCrc = crc ^ 0xFFFFFFFF;
    return EndPart(fields, true);
  }

  // Add for an entry a worker coded.
  bool AddCoded(const ArchiveEntry& entry, const EntryFields& header, usize headerSize,
                CodedEntry& coded) {
    EntryFields fields = header;
    fileCrc = 0;
    // As Add has it: a file that cannot be opened is left out unless strict.
    if (!coded.openFailure.empty() && !options.strictInputs) {
      warnings.push_back(
          {entry.display, "cannot open: " + coded.openFailure + "; not stored", kExitWarning});
      return true;
    }
    if (!coded.openFailure.empty()) {
      error = *coded.failure;
      return false;
    }
    if (room() < headerSize + 1 && !NextVolume()) return false;
    if (coded.failure) {
      error = *coded.failure;
      return false;
    }
    if (options.progress) options.progress->bytesRead += fields.unpackedSize;
    if (!BeginPart(fields)) return false;
    ItemEncryptor encryptor(cipher, fields);
    fields = coded.fields;
    packed = std::move(coded.packed);
    encryptor.Encrypt(packed);
    if (!Drain(fields)) return false;
    if (coded.warning) warnings.push_back(*coded.warning);
    packed.clear();
    encryptor.Finish(packed);
    if (!Drain(fields)) return false;
    fileCrc = coded.crc;
    return EndPart(fields, true);
  }

  bool Finish() { return Write(frame.End(false, volumeIndex)) && CloseVolume(); }

  // Closes what is open and deletes every temporary file.
  void Abandon() {
    if (out) {
      Problem ignored;
      out->Close(&ignored);
      temps.push_back(out->Temp());
      out.reset();
    }
    for (const fs::path& t : temps) {
      std::error_code ec;
      fs::remove(t, ec);
      ForgetTempOutput(t);
    }
    temps.clear();
  }

  bool RunFinish() {
    return !options.finish || temps.empty() || options.finish(temps.front(), &error);
  }

  // Moves every volume to its name.
  bool Commit(std::vector<fs::path>& volumes) {
    for (const fs::path& target : targets) {
      std::error_code ec;
      if (!options.overwrite && fs::exists(target, ec)) {
        error = Fail(target, "already exists (--force replaces it)", kExitCreate);
        return false;
      }
    }
    for (usize i = 0; i < targets.size(); i++) {
      std::error_code ec;
      fs::rename(temps[i], targets[i], ec);
      // Windows does not rename over an existing file.
      if (ec && options.overwrite && fs::remove(targets[i], ec))
        fs::rename(temps[i], targets[i], ec);
      if (!ec) ForgetTempOutput(temps[i]);
      if (ec) {
        error = Fail(targets[i], "cannot create: " + ec.message(), kExitCreate);
        temps.erase(temps.begin(), temps.begin() + static_cast<isize>(i));
        return false;
      }
      volumes.push_back(targets[i]);
    }
    temps.clear();
    return true;
  }

  const Problem& Error() const { return error; }

 private:
  u64 room() const {
    if (options.volumeSize == 0) return std::numeric_limits<u64>::max();
    u64 used = out->Position() + endSize;
    return used >= options.volumeSize ? 0 : options.volumeSize - used;
  }

  bool Write(const ByteVector& bytes) { return out->Write(bytes, &error); }

  bool OpenVolume() {
    out = std::make_unique<OutputFile>();
    if (!out->Open(name, &error)) {
      out.reset();
      return false;
    }
    return true;
  }

  bool CloseVolume() {
    bool ok = out->Close(&error);
    temps.push_back(out->Temp());
    targets.push_back(out->Target());
    out.reset();
    return ok;
  }

  bool NextVolume() {
    if (!Write(frame.End(true, volumeIndex)) || !CloseVolume()) return false;
    std::string reason;
    if (!NextVolumeName(name, options.oldVolumeNames, &reason)) {
      error = Fail(name, reason, kExitCreate);
      return false;
    }
    volumeIndex++;
    return OpenVolume() && Write(frame.start);
  }

  bool BeginPart(const EntryFields& fields) {
    headerAt = out->Position();
    partBytes = 0;
    partCrc = 0xFFFFFFFF;
    ByteVector header;
    AppendFileBlock(header, fields);
    header = cipher.Seal(header);
    headerSize = header.size();
    return Write(header);
  }

  // Fills in the header of the part just written.
  bool EndPart(EntryFields& fields, bool last) {
    u16 flags =
        fields.flags & static_cast<u16>(~(kFileContinuedFromPrevious | kFileContinuesInNext));
    if (continued) flags |= kFileContinuedFromPrevious;
    if (!last) flags |= kFileContinuesInNext;
    EntryFields part = fields;
    part.flags = flags;
    part.packedSize = partBytes;
    part.contentCrc = last ? fileCrc : partCrc ^ 0xFFFFFFFF;
    ByteVector header;
    AppendFileBlock(header, part);
    header = cipher.Seal(header);
    if (header.size() != headerSize) {
      error = Fail(name, "internal error: a header changed its size", kExitFatal);
      return false;
    }
    continued = !last;
    return out->Patch(headerAt, header, &error);
  }

  // Writes the packed bytes at hand, starting a new part in the next volume
  // whenever this one is full and bytes are left, so no part is empty.
  bool Drain(EntryFields& fields) {
    usize at = 0;
    while (at < packed.size()) {
      if (room() == 0) {
        if (!EndPart(fields, false) || !NextVolume() || !BeginPart(fields)) return false;
      }
      usize n = static_cast<usize>(std::min<u64>(room(), packed.size() - at));
      if (!out->Write(packed.data() + at, n, &error)) return false;
      partCrc = Crc32Update(partCrc, packed.data() + at, n);
      partBytes += n;
      at += n;
    }
    return true;
  }

  const WriterOptions& options;
  Packer& packer;
  const ArchiveCipher& cipher;
  std::vector<Problem>& warnings;
  const VolumeFrame frame;
  const usize endSize;
  Problem error;

  fs::path name;  // of the volume being written
  std::unique_ptr<OutputFile> out;
  std::vector<fs::path> temps, targets;  // closed volumes
  u32 volumeIndex = 0;

  // The part being written.
  u64 headerAt = 0;
  usize headerSize = 0;
  u64 partBytes = 0;
  u32 partCrc = 0xFFFFFFFF;
  u32 fileCrc = 0;         // of the whole file, once read
  bool continued = false;  // the part goes on from the previous volume
  ByteVector packed;
  ByteVector chunk;  // what is read of a file at a time
};

}  // namespace

// "a.kez" becomes "a.part1.kez", "a" becomes "a.part1", and "a.part01.kez" stays as it is. Under
// the old scheme the first volume keeps the plain name, as does a name that has no UTF-8 form.
fs::path FirstVolumeName(const fs::path& archive, bool oldNames) {
  if (oldNames) return archive;
  std::string name = PathToUtf8(archive.filename()).value_or(std::string());
  if (name.empty() || CountsItsPart(name)) return archive;
  usize dot = ExtensionDot(name);
  name.insert(dot == std::string::npos ? name.size() : dot, ".part1");
  return archive.parent_path() / PathFromUtf8(name);
}

// Assigns name as its last step, so on failure the caller's name is unchanged.
bool NextVolumeName(fs::path& name, bool oldNames, std::string* reason) {
  std::optional<std::string> file = PathToUtf8(name.filename());
  if (!file || file->empty()) {
    *reason = "no volume name follows this one";
    return false;
  }
  // The reader's own step, on the name part alone: the folder stays as it is.
  std::vector<char> buffer(kPathCapacity);
  // A name as long as the buffer is refused as well, since the terminating zero needs a place.
  if (file->size() >= buffer.size()) {
    *reason = "name too long to number its volumes";
    return false;
  }
  std::memcpy(buffer.data(), file->c_str(), file->size() + 1);
  if (!AdvanceVolumeName(buffer.data(), oldNames)) {
    *reason = "name too long to number its volumes";
    return false;
  }
  std::string next = buffer.data();
  // Past ".z99" the first extension character would leave the letters.
  auto extensionLetter = [](const std::string& n) {
    usize dot = n.rfind('.');
    char c = dot == std::string::npos ? 0 : n[dot + 1];
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  };
  if (oldNames && extensionLetter(*file) && !extensionLetter(next)) {
    *reason = "too many volumes for the old naming scheme";
    return false;
  }
  name = name.parent_path() / PathFromUtf8(next);
  return true;
}

// Stops at the first name that does not exist, so volumes behind a gap are not found. The cap on
// the count bounds the walk.
std::vector<fs::path> ExistingVolumes(const fs::path& first, bool oldNames) {
  std::vector<fs::path> found;
  fs::path name = first;
  std::string ignored;
  std::error_code ec;
  while (found.size() < 100000 && fs::exists(name, ec)) {
    found.push_back(name);
    if (!NextVolumeName(name, oldNames, &ignored)) break;
  }
  return found;
}

TimeRecord KeptTime(const TimeRecord& t, TimePrecision precision) {
  TimeRecord kept = t;
  if (precision == TimePrecision::kFull || t.year == 0) return kept;
  kept.remainder = 0;
  if (precision == TimePrecision::kDos) kept.second &= ~1u;
  return kept;
}

bool EntryHeader(const ArchiveEntry& entry, const Packer& packer, EntryFields* fields,
                 std::string* reason, TimePrecision times) {
  *fields = entry.fields;
  for (TimeRecord* t :
       {&fields->modTime, &fields->createTime, &fields->accessTime, &fields->archiveTime})
    *t = KeptTime(*t, times);
  if (times == TimePrecision::kDos) fields->extendedTime = false;
  fields->flags &= static_cast<u16>(~(kFileContinuedFromPrevious | kFileContinuesInNext));
  const bool directory = (fields->flags & kFileDirectoryMask) == kFileDirectoryMask;
  if (directory) fields->unpackedSize = 0;
  packer.Describe(*fields);
  fields->packedSize = 0;
  fields->contentCrc = 0;
  // Every part of the entry keeps the layout chosen here: the high fields
  // when the whole of its data may need them, or its size does.
  fields->largeSizes = fields->largeSizes || packer.PackedBound(fields->unpackedSize) > 0xFFFFFFFFu;
  ByteVector header;
  if (!AppendFileBlock(header, *fields)) {
    *reason = "its name is too long to be stored (the archive keeps at most 1,023 characters)";
    return false;
  }
  return true;
}

bool ArchiveWriter::Write(const fs::path& archive, const std::vector<ArchiveEntry>& entries) {
  volumes.clear();
  warnings.clear();
  error = {};
  std::string reason;
  // The writer's own packer codes the items no worker takes: with threads
  // to spare, its trial runs go side by side.
  PackOptions pack = options.pack;
  pack.threads = 1;
  pack.work = options.progress ? &options.progress->work : nullptr;
#ifdef PACK_THREADS
  if (options.threads != 1 && (options.threads > 1 || std::thread::hardware_concurrency() > 1))
    pack.threads = 2;
#endif
  // A solid stream is one item after another: its stretches take the threads.
  u64 largest = 0;
  usize files = 0;
  for (const ArchiveEntry& e : entries) {
    largest = std::max(largest, e.fields.unpackedSize);
    files += e.fields.unpackedSize > 0;
  }
  const u32 threads = ThreadsFor(options, largest, files);
  if (options.pack.solid) pack.threads = threads;
  std::unique_ptr<Packer> packer = MakePacker(pack, &reason);
  if (!packer) {
    error = {"-m" + std::to_string(options.pack.method), reason, kExitFatal, true};
    return false;
  }

  ArchiveCipher cipher;
  if (!cipher.Start(options.encryption, &reason)) {
    error = {"", reason, kExitFatal, true};
    return false;
  }

  // Everything that can be known before writing is checked here.
  std::vector<EntryFields> headers(entries.size());
  std::vector<usize> headerSizes(entries.size());
  for (usize i = 0; i < entries.size(); i++) {
    if (!EntryHeader(entries[i], *packer, &headers[i], &reason, options.times) ||
        !cipher.MarkEntry(headers[i], packer->PackedBound(headers[i].unpackedSize), &reason)) {
      error = {entries[i].display, reason, kExitFatal};
      return false;
    }
    ByteVector header;
    AppendFileBlock(header, headers[i]);
    headerSizes[i] = cipher.SealedSize(header.size());
  }
  ByteVector comment;
  if (options.comment && !cipher.AppendComment(comment, *options.comment, options.commentUtf16,
                                               options.commentTime, &reason)) {
    error = {"", reason, kExitFatal};
    return false;
  }
  const ByteVector& module = options.module;
  if (module.size() > kMarkerLatestStart) {
    error = {options.moduleName,
             "larger than " + std::to_string(kMarkerLatestStart) +
                 " bytes, so the archive behind the module would not be found",
             kExitFatal};
    return false;
  }
  if (!module.empty() && module.size() < kMarkerSize) {
    error = {options.moduleName, "too small to be a module", kExitFatal};
    return false;
  }
  if (std::search(module.begin(), module.end(), kMarker, kMarker + kMarkerSize) != module.end()) {
    error = {options.moduleName, "holds an archive already, so it cannot be the module",
             kExitFatal};
    return false;
  }

  const bool split = options.volumeSize != 0;
  const fs::path first = split ? FirstVolumeName(archive, options.oldVolumeNames) : archive;
  if (split) {
    const VolumeFrame frame(options, cipher);
    const u64 size = options.volumeSize;
    const u64 firstNeeds = module.size() + frame.Overhead() + comment.size();
    if (firstNeeds > size) {
      error = {"-v",
               "a volume of " + std::to_string(size) + " bytes cannot hold " +
                   (module.empty() ? "" : "the module and ") + "the archive's first blocks (" +
                   std::to_string(firstNeeds) + " bytes)",
               kExitFatal, true};
      return false;
    }
    for (usize i = 0; i < entries.size(); i++) {
      const bool hasData = (headers[i].flags & kFileDirectoryMask) != kFileDirectoryMask &&
                           headers[i].unpackedSize > 0;
      const u64 needs = frame.Overhead() + headerSizes[i] + (hasData ? 1 : 0);
      if (needs > size) {
        error = {entries[i].display,
                 "a volume of " + std::to_string(size) +
                     " bytes cannot hold its header with the "
                     "volume's own blocks (" +
                     std::to_string(needs) + " bytes)",
                 kExitFatal, true};
        return false;
      }
    }
  }
  std::error_code ec;
  if (!options.overwrite && fs::exists(first, ec)) {
    error = Fail(first, "already exists (--force replaces it)", kExitCreate);
    return false;
  }

  std::unique_ptr<AheadCoder> ahead;
  if (threads > 1 && !options.pack.solid)
    ahead = std::make_unique<AheadCoder>(options.pack, entries, headers, threads);
  SetWriter writer(options, *packer, cipher, warnings);
  Foresight foresight(*packer, entries, headers);
  bool ok = writer.Start(first, comment);
  for (usize i = 0; ok && i < entries.size(); i++) {
    if (options.progress) {
      options.progress->work.bytes = 0;
      options.progress->entry = i;
    }
    if (ahead && AheadCoder::Takes(headers[i])) {
      CodedEntry coded = ahead->Take(i);
      ok = writer.AddCoded(entries[i], headers[i], headerSizes[i], coded);
    } else {
      foresight.Before(i);
      ok = writer.Add(entries[i], headers[i], headerSizes[i]);
    }
  }
  ahead.reset();
  ok = ok && writer.Finish() && writer.RunFinish() && writer.Commit(volumes);
  if (!ok) {
    error = writer.Error();
    writer.Abandon();
    volumes.clear();
  }
  return ok;
}

u64 EncoderMemoryMiB(const WriterOptions& options, u32 threads, u64 largestItem) {
  const u64 ioMiB = (kOutputBuffer + kReadChunk) >> 20;
  PackOptions pack = options.pack;
  pack.threads = pack.solid ? threads : 1;
  const u64 coderMiB = PackerMemoryMiB(pack, largestItem);
  if (options.pack.method <= 0) return ioMiB + 1;
  // An item held whole: its input, its filtered form and its packed bytes.
  const u64 itemMiB = 3 * ((std::min(largestItem, kAheadItemMax) >> 20) + 1);
  if (threads <= 1 || pack.solid) return ioMiB + coderMiB + itemMiB;
  // A coder per worker and the writer's for the large items; the items in
  // the window (being coded or waiting for the writer) hold no more input
  // than the window and one item beyond it, each in those three forms.
  const u64 windowMiB =
      std::min(largestItem * kAheadItemsPerThread >> 20, kAheadBytesPerThread >> 20) * threads;
  pack.threads = 2;  // the writer's own, as Write makes it
  return ioMiB + threads * coderMiB + PackerMemoryMiB(pack, largestItem) + itemMiB + 3 * windowMiB;
}

u32 ThreadsFor(const WriterOptions& options, u64 largestItem, usize files) {
  if (!kHaveThreads || options.pack.method <= 0) return 1;
  u32 threads = options.threads;
#ifdef PACK_THREADS
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
#endif
  if (!options.pack.solid)
    threads = static_cast<u32>(std::min<usize>(threads, std::max<usize>(files, 1)));
  while (threads > 1 && options.memoryLimitMiB != 0 &&
         EncoderMemoryMiB(options, threads, largestItem) > options.memoryLimitMiB)
    threads--;
  return threads;
}
