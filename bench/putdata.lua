-- wrk script for putdata_bench.sh: every request posts the same values to one form of one
-- patient; the device id and form id come from the environment.
wrk.method = "POST"
wrk.path = "/scrivana/SessionManager.PutData"
wrk.headers["Content-Type"] = "application/json"
wrk.body = string.format('["%s",0,"%s",{"consent":"1","notes":"bench","smoker":"0"}]',
                         os.getenv("BENCH_DEVICE"), os.getenv("BENCH_FORM"))

done = function(summary, latency, requests)
  local seconds = summary.duration / 1e6
  local errors = summary.errors.status + summary.errors.connect + summary.errors.read +
                 summary.errors.write + summary.errors.timeout
  io.write(string.format("requests/s %.0f  p50 %.2f ms  p99 %.2f ms  errors %d\n",
                         summary.requests / seconds, latency:percentile(50) / 1000,
                         latency:percentile(99) / 1000, errors))
end
