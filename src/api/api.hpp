// The dictation service client, module `api` (log target sayo_desktop_lib::api):
//   api/http.hpp     the libcurl transport: shared pool, time-outs, cancellation, multipart
//   api/error.hpp    ApiError, the status mapping handle_response, truncate_for_log
//   api/records.hpp  Account and the sign-in and transcription replies, strict readers, writers
//   api/client.hpp   SayoApiClient (url, requests, me, logout) and the shared client cell
//   api/session.hpp  get_account, refresh_account, logout, finalize_login, the start-up restore
// Everything here may be called from any thread; see each header for what blocks.
#pragma once

#include "api/client.hpp"
#include "api/error.hpp"
#include "api/http.hpp"
#include "api/records.hpp"
#include "api/session.hpp"
