// loom's check convention.
//
// A check states something that has to hold. When it fails, one message goes to standard error:
//   "[Error]:<source path>:<line>\n\tCheck failed: <text>\n"
// where <text> is the checked expression as written, in parentheses. Nothing in loom ends the
// process for a failed check: the check returns from the enclosing function with a failure
// result (false, NULL, ...) and the caller passes the failure on. Data from outside (graph files,
// settings, models) therefore never stops the process; only LOOM_FATAL does, and it is kept for
// broken invariants of the code itself.
//
//   LOOM_CHECK(cond)                    returns false          text "(cond)"
//   LOOM_CHECK_EQ(a, b) (NE LT LE GT GE) returns false          text "((a) == (b))"
//   LOOM_CHECK_NOTNULL(p)               returns false          text "((((void *)0)) != (p))"
//   LOOM_CHECK_TEXT(cond, "text")       returns false          the text given (for texts whose
//                                                              form the macros cannot spell)
//   ..._RET(ret, ...) forms             return `ret` instead (NULL, nothing for void functions)
//   LOOM_REJECT("text")                 prints, evaluates to false (for checks with clean-up)
#pragma once

#include <cstdint>

// Writes the failed-check message; always returns false so that it can end a condition.
bool loom_check_failed(const char *file, int line, const char *text);
// "[Error]:\t" + message (the message brings its own line feed), no exit.
void loom_error(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// "[Warning]:\t" + message.
void loom_warning(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// "[Error]:\t" + message, then exit status -1. Only for broken invariants of the code itself.
[[noreturn]] void loom_fatal(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// The file named in check messages. A source that is compiled from a shared body may point
// this at the file that includes the body (the graph readers do).
#ifndef LOOM_CHECK_SOURCE
#define LOOM_CHECK_SOURCE __FILE__
#endif

#define LOOM_CHECK_TEXT_RET(ret, cond, text)                        \
  do {                                                              \
    if (!(cond)) {                                                  \
      loom_check_failed(LOOM_CHECK_SOURCE, __LINE__, text);         \
      return ret;                                                   \
    }                                                               \
  } while (0)

#define LOOM_CHECK_RET(ret, cond) LOOM_CHECK_TEXT_RET(ret, cond, "(" #cond ")")
#define LOOM_CHECK_OP_RET(ret, a, op, b) \
  LOOM_CHECK_TEXT_RET(ret, (a) op (b), "((" #a ") " #op " (" #b "))")
#define LOOM_CHECK_NOTNULL_RET(ret, p) \
  LOOM_CHECK_TEXT_RET(ret, (p) != nullptr, "((((void *)0)) != (" #p "))")

#define LOOM_CHECK(cond) LOOM_CHECK_RET(false, cond)
#define LOOM_CHECK_TEXT(cond, text) LOOM_CHECK_TEXT_RET(false, cond, text)
#define LOOM_CHECK_NOTNULL(p) LOOM_CHECK_NOTNULL_RET(false, p)
#define LOOM_CHECK_EQ(a, b) LOOM_CHECK_OP_RET(false, a, ==, b)
#define LOOM_CHECK_NE(a, b) LOOM_CHECK_OP_RET(false, a, !=, b)
#define LOOM_CHECK_LT(a, b) LOOM_CHECK_OP_RET(false, a, <, b)
#define LOOM_CHECK_LE(a, b) LOOM_CHECK_OP_RET(false, a, <=, b)
#define LOOM_CHECK_GT(a, b) LOOM_CHECK_OP_RET(false, a, >, b)
#define LOOM_CHECK_GE(a, b) LOOM_CHECK_OP_RET(false, a, >=, b)

// For checks that have to clean up before returning: prints the message, evaluates to false.
//   if (got != len) { free(res); return LOOM_REJECT("((len) == (got))"); }
#define LOOM_REJECT(text) loom_check_failed(LOOM_CHECK_SOURCE, __LINE__, text)

#define LOOM_FATAL(...) loom_fatal(__VA_ARGS__)
