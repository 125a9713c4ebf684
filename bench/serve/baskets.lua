-- wrk script: POSTs the bodies of BODIES (one JSON body a line, from make_bodies.py) to
-- /recommend in turn, each thread starting at its own place, and counts answers that are
-- not 200.
local bodies = {}
local next_body = 1
local failed = 0

function setup(thread)
  thread:set("start", math.random(1, 100000))
end

function init(args)
  local path = os.getenv("BODIES") or "bodies.jsonl"
  for line in io.lines(path) do
    bodies[#bodies + 1] = line
  end
  next_body = (start or 1) % #bodies + 1
  wrk.method = "POST"
  wrk.path = os.getenv("ENDPOINT") or "/recommend"
  wrk.headers["Content-Type"] = "application/json"
end

function request()
  local body = bodies[next_body]
  next_body = next_body % #bodies + 1
  return wrk.format(nil, nil, nil, body)
end

function response(status, headers, body)
  if status ~= 200 then
    failed = failed + 1
  end
end

function done(summary, latency, requests)
  io.write(string.format("p50 %.3f ms, p99 %.3f ms, requests %d, errors %d\n",
    latency:percentile(50) / 1000, latency:percentile(99) / 1000, summary.requests,
    summary.errors.status + summary.errors.connect + summary.errors.read + summary.errors.write + summary.errors.timeout))
end
