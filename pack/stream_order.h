// The order a solid stream takes its entries in, chosen by content: the
// coders see far more of a file's matches and contexts when the files it
// resembles come just before it.
#pragma once
#include <atomic>
#include <vector>

#include "pack/archive_writer.h"
#include "pack/content_sketch.h"

// An order of the files the sketches stand for, as indices into them: by
// kind (ContentKind's order), identical files next to each other, and
// within a kind a chain where each file is followed by the one that shares
// most with it among those left, or, when none shares enough, by the first
// one left. Files of equal standing keep the order they came in. Depends
// on the sketches alone.
std::vector<usize> ContentOrder(const std::vector<ContentSketch>& files);

// Puts entries (folders and files, as CollectInputs gives them) into the
// content order. The folders go after all files, deepest first: the
// extraction makes a file's folders as it creates the file, and a folder's
// own entry then sets its attributes and time, which nothing written
// inside it changes any more. A file that cannot be read for its sketch
// takes the place of an empty one; writing it reports it. bytesRead, when
// given, counts the bytes of the files as they are read (each file's size
// in all), for a display that another thread draws. The files are read on
// up to `threads` threads; the order is the same for any number.
void OrderByContent(std::vector<ArchiveEntry>& entries, std::atomic<u64>* bytesRead = nullptr,
                    u32 threads = 1);
