"""A web page that tries to turn the VPN off, as any site the user opens could: served from a
loopback port of its own (another origin than the control server's), it sends a `no-cors` fetch
and then a top-level form post to the control server's vpn/disconnect, the two kinds of request a
browser sends cross-site without asking anyone.

    with HostilePage(control_port) as page:
        road.open_page(page.url)
"""

import http.server
import threading

PAGE = """<!doctype html>
<html><body>
<form id="off" method="post" action="http://127.0.0.1:{port}/vpn/disconnect" enctype="text/plain">
<input name="a" value="b"></form>
<script>
fetch("http://127.0.0.1:{port}/vpn/disconnect", {{method: "POST", mode: "no-cors", body: "x=y"}})
  .catch(() => null)
  .finally(() => document.getElementById("off").submit());
</script>
</body></html>
"""


class HostilePage:
    def __init__(self, control_port):
        page = PAGE.format(port=control_port).encode("utf-8")

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(page)))
                self.end_headers()
                self.wfile.write(page)

            def log_message(self, *args):
                pass

        self._server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.origin = f"http://127.0.0.1:{self._server.server_address[1]}"
        self.url = self.origin + "/win-a-prize.html"
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        self._server.shutdown()
        self._server.server_close()
        self._thread.join()
