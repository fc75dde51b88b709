// The fuzz targets' inputs, driven through a Session the same way on both
// plugins of the pair. One interpreter serves the accessor fuzzer's
// commands and the sequence fuzzer's, whose letters differ:
//
//   BODY                     a document, read through every path it has
//   BODY\n%%\nCOMMANDS       that document, then one command per line
//   %%\nCOMMANDS             the commands alone
//
//   i PATH / f PATH / s PATH       jsonGetInt / jsonGetFloat / jsonGetString on the document
//   I PATH=INT / S PATH=TEXT       jsonSetInt / jsonSetString on it (at the last '=')
//   r                              jsonReleaseObject on it, twice, then its text parsed again
//     ('!' after the letter: a handle that names no document; '~': a null path)
//   G|J|P[FLAGS] BODY, F[N], X, D N, W PATH=TEXT, Q PATH
//                                  requests, frames, level ends, releases, and a
//                                  write or read of the newest kept document:
//                                  fuzz/sequence_fuzzer.cpp gives their flags
//
// A document that does not parse stands for kFallbackDocument. At the end
// every document still kept is read through every path its text has.
#pragma once

#include <string>

#include "session.h"

namespace twin {

void runInput(Session& session, const std::string& input);

// A body as a reader fuzzer's input: parsed, and read through every path it
// has.
void readBody(Session& session, const std::string& body);

}  // namespace twin
