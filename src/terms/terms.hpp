// Module terms: the user dictionary kept by the dictation service and its local cache.
//
//   records.hpp     Term, TermsMeta, TermsResponse, TermsCache, TermPatch, TermsView, their JSON
//                   forms, terms.json (path, load, atomic save) and now_secs; plain values, any thread
//   dictionary.hpp  the service's terms requests, the conditional refresh of terms.json, the
//                   start-up refresh and the bodies of the five dictionary commands; any thread
//                   (each call blocks until the service answers)
//
// The recording pipeline sends no user terms: the service applies the dictionary itself.
#pragma once

#include "terms/dictionary.hpp"
#include "terms/records.hpp"
