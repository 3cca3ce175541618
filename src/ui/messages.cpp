/*
 * Expands the shared message list into a constant table of id and text pairs, which EnglishMessage
 * searches front to back.
 */
#include "ui/messages.h"

namespace {

struct Message {
  int id;
  const char* text;
};
constexpr Message kMessages[] = {
#define TVX_MESSAGE_ROW(id, name, text) {id, text},
    TVX_MESSAGES(TVX_MESSAGE_ROW)
#undef TVX_MESSAGE_ROW
};

}  // namespace

const char* EnglishMessage(int id) {
  for (const Message& m : kMessages)
    if (m.id == id) return m.text;
  return "";
}
