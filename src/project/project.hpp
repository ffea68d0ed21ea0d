// Module project: the terms derived from the user's code project.
//
//   records.hpp     ProjectTerms, ProjectTerm, TermOrigin, DeepProgress, ProjectView,
//                   TermPayload and their JSON forms (plain values, any thread)
//   cache.hpp       the per-project cache file (any thread, no state)
//   quick_scan.hpp  the quick scan and its candidate collector (the caller's thread)
//   tracker.hpp     ProjectTracker, shared by the shell, the engine and the scan threads
//
// The word tests the scans use live in deep_scan/deep_scan.hpp, the deep code scan that the
// tracker's "sayo-deep-scan" thread runs in deep_scan/code_scan.hpp.
#pragma once

#include "project/cache.hpp"
#include "project/quick_scan.hpp"
#include "project/records.hpp"
#include "project/tracker.hpp"
