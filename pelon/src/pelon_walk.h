// Builds a tree beside an existing one without recursion: the copy and the print conversion.
#ifndef PELON_WALK_H
#define PELON_WALK_H

#include "pelon_stack.h"
#include "pelora/pelon.h"

// Visits the descendants of source in pre-order. make(child, parent, last) adds what stands for
// child under parent (last is the previous item it added there, NULL at first; make updates it)
// and returns the item that child's own children go under, or NULL to skip them; it sets *ok to
// false to stop the walk. Returns false when the walk stopped or ran out of memory.
template <typename Make>
bool pelon_build_beside(const pelon_t *source, pelon_t *target, Make make) {
  struct Frame {
    const pelon_t *next;  // next child to visit
    pelon_t *parent;
    pelon_t *last;
  };
  if (!source->child) return true;
  PelonStack<Frame> stack;
  if (!stack.push(Frame{source->child, target, nullptr})) return false;
  while (!stack.empty()) {
    Frame &frame = stack.top();
    const pelon_t *child = frame.next;
    if (!child) {
      stack.pop();
      continue;
    }
    frame.next = child->next;
    bool ok = true;
    pelon_t *under = make(child, frame.parent, frame.last, &ok);
    if (!ok) return false;
    // frame is not used past this point: the push may move the stack.
    if (under && child->child && !stack.push(Frame{child->child, under, nullptr})) return false;
  }
  return true;
}

#endif
