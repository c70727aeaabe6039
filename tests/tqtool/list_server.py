"""A small HTTP server on a loopback address for the list tests.

GET /NAME answers with the file NAME of the served folder; a file NAME.status beside it
holds the status code to send (default 200). Prints the port it listens on, then serves
until killed.
"""
import http.server
import os
import sys


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):  # noqa: N802 (the library's name)
        name = os.path.basename(self.path)
        body_path = os.path.join(self.server.folder, name)
        status = 200
        status_path = body_path + ".status"
        if os.path.exists(status_path):
            with open(status_path) as f:
                status = int(f.read().strip())
        body = b""
        if os.path.exists(body_path):
            with open(body_path, "rb") as f:
                body = f.read()
        elif status == 200:
            status = 404
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def main():
    address, folder = sys.argv[1], sys.argv[2]
    server = http.server.HTTPServer((address, 0), Handler)
    server.folder = folder
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
