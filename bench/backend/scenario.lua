-- wrk scenario for vexo-backend and nginx, chosen by the arguments after "--":
--   upload BODY_FILE BOUNDARY   POST /app/api/op/fetch.php with the multipart body in BODY_FILE
--   get PATH                    GET PATH
-- Prints one "RESULT" line that run.sh reads.

local request_text

function init(args)
  local mode = args[1]
  if mode == "upload" then
    local file = assert(io.open(args[2], "rb"))
    local body = file:read("*a")
    file:close()
    request_text = wrk.format("POST", "/app/api/op/fetch.php",
      { ["Content-Type"] = "multipart/form-data; boundary=" .. args[3] }, body)
  else
    request_text = wrk.format("GET", args[2])
  end
end

function request()
  return request_text
end

function done(summary, latency, requests)
  local errors = summary.errors
  local failed = errors.connect + errors.read + errors.write + errors.status + errors.timeout
  io.write(string.format("RESULT requests=%d seconds=%.3f p50_ms=%.3f p99_ms=%.3f errors=%d status_errors=%d p999_ms=%.3f max_ms=%.3f\n",
    summary.requests, summary.duration / 1e6, latency:percentile(50) / 1000, latency:percentile(99) / 1000,
    failed, errors.status, latency:percentile(99.9) / 1000, latency.max / 1000))
end
