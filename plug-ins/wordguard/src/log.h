// The plug-in's log lines: empty tag, and the line number the record carries.
#ifndef WORDGUARD_LOG_H
#define WORDGUARD_LOG_H

namespace wordguard {

void log_line(int level, int line, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

}  // namespace wordguard

#endif
