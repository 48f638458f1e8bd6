-- wrk: cycles through lookups the demo upstream answers in different ways
-- (a record, a JSON 404, a text 503, an empty 204, a dropped connection) and
-- counts the statuses devcore answered with.
local prefix = "/arx-vyk-toxicity/v1/"
local paths = {
  prefix .. "accounts/42", prefix .. "accounts/1404", prefix .. "summoners/503",
  prefix .. "accounts/204", prefix .. "summoners/599", prefix .. "summoners/7",
}
local threads = {}

function setup(thread)
  table.insert(threads, thread)
end

function init(args)
  counts = {}
  next_path = 0
end

function request()
  next_path = next_path % #paths + 1
  return wrk.format("GET", paths[next_path])
end

function response(status, headers, body)
  counts[status] = (counts[status] or 0) + 1
end

function done(summary, latency, requests)
  local total = {}
  for _, thread in ipairs(threads) do
    for status, count in pairs(thread:get("counts")) do
      total[status] = (total[status] or 0) + count
    end
  end
  for status, count in pairs(total) do
    io.write(string.format("status %d: %d\n", status, count))
  end
end
