/*
 * Answers HTTP requests from a table of scripted routes and keeps what was asked, so a test can
 * check both sides of an exchange. Each connection's bytes are gathered until the headers are
 * complete; then the request is recorded, its path looked up and the answer written or held back.
 * Everything runs on Qt signals, so the event loop must turn for anything to be answered, and a
 * route must be set before its request arrives.
 */
#pragma once

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

namespace tq::net::test {

// A tiny HTTP/1.1 responder on 127.0.0.1 for the update check tests. Each path
// has a scripted answer; unknown paths get 404.
class HttpResponder : public QObject {
public:
    // The defaults give an empty 200 answer. stall wins over the other fields, as it is checked
    // first.
    struct Route {
        int status = 200;
        QByteArray body;
        bool stall = false;           // accept the request, never answer
        bool trickle = false;         // send the body one byte every 50 ms
        bool sendLength = true;       // false: body ends when the connection closes
        QByteArray location;          // Location header, for redirects
        QByteArray etag;              // sent as ETag; a request naming it gets 304
        QByteArray lastModified;      // sent as Last-Modified
    };
    static Route answer(int status, QByteArray body) {
        Route r;
        r.status = status;
        r.body = std::move(body);
        return r;
    }
    // Without a Content-Length the client learns the end of the body only from the closing
    // connection.
    static Route unsized(QByteArray body) {
        Route r = answer(200, std::move(body));
        r.sendLength = false;
        return r;
    }
    static Route stalling() {
        Route r;
        r.stall = true;
        return r;
    }
    // At 50 ms a byte, a body of 100 bytes takes about 5 seconds.
    static Route trickling(QByteArray body) {
        Route r = answer(200, std::move(body));
        r.trickle = true;
        return r;
    }
    static Route redirect(QByteArray location) {
        Route r = answer(302, {});
        r.location = std::move(location);
        return r;
    }

    // On 127.0.0.1, or another loopback address (127.0.0.2 to 127.0.0.254) so tests
    // running side by side never meet.
    explicit HttpResponder(const QHostAddress& address = QHostAddress(QHostAddress::LocalHost)) {
        QObject::connect(&server_, &QTcpServer::newConnection, this, [this] { accept(); });
        // Port 0 lets the system pick a free port, which url() then reads back.
        server_.listen(address, 0);
    }

    // False when the address could not be bound; url() has no usable port then.
    bool listening() const { return server_.isListening(); }
    // The path follows the port directly, so it must begin with a slash. Ask before close(), after
    // which the port reads as 0.
    QUrl url(const QString& path) const {
        return QUrl(QStringLiteral("http://%1:%2%3")
                        .arg(server_.serverAddress().toString())
                        .arg(server_.serverPort())
                        .arg(path));
    }
    // Replaces an earlier answer for the path. The key must equal the request's target exactly,
    // with any query string.
    void route(const QByteArray& path, Route r) { routes_[path] = std::move(r); }
    void close() { server_.close(); }
    // Holds unknown and stalled paths too, since recording comes before the lookup.
    const QList<QByteArray>& requests() const { return requests_; }
    // The request line and headers of every request, in order.
    const QList<QByteArray>& requestHeads() const { return headers_; }

private:
    void accept() {
        // One signal may stand for several waiting connections, so all are taken.
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    }

    void serve(QTcpSocket* socket) {
        QByteArray& buffer = pending_[socket];
        buffer += socket->readAll();
        // A request can arrive in pieces; nothing is answered before the blank line that ends the
        // headers.
        if (!buffer.contains("\r\n\r\n")) return;
        const QList<QByteArray> requestLine = buffer.left(buffer.indexOf("\r\n")).split(' ');
        pending_.remove(socket);
        const QByteArray path = requestLine.value(1);
        requests_.append(path);
        headers_.append(buffer.left(buffer.indexOf("\r\n\r\n")));
        const auto it = routes_.constFind(path);
        // A copy, so turning it into a 304 below leaves the scripted route as it was.
        Route r = it == routes_.constEnd() ? answer(404, "<html>not here</html>") : *it;
        // The socket stays open and silent, so the client has to give up by itself.
        if (r.stall) return;
        if (!r.etag.isEmpty() && headers_.back().contains("\r\nIf-None-Match: " + r.etag + "\r\n")) {
            r.status = 304;
            r.body.clear();
        }
        QByteArray answer = "HTTP/1.1 " + QByteArray::number(r.status) + " X\r\nConnection: close\r\n";
        if (!r.etag.isEmpty()) answer += "ETag: " + r.etag + "\r\n";
        if (!r.lastModified.isEmpty()) answer += "Last-Modified: " + r.lastModified + "\r\n";
        if (!r.location.isEmpty()) answer += "Location: " + r.location + "\r\n";
        if (r.sendLength) answer += "Content-Length: " + QByteArray::number(r.body.size()) + "\r\n";
        answer += "\r\n";
        if (r.trickle) {
            socket->write(answer);
            // The timer belongs to the socket and goes away with it.
            auto* timer = new QTimer(socket);
            QObject::connect(timer, &QTimer::timeout, socket, [socket, body = r.body, sent = qsizetype(0)]() mutable {
                // After the last byte the connection stays open; the client finds the end by
                // Content-Length.
                if (sent < body.size()) socket->write(body.mid(sent++, 1));
            });
            timer->start(50);
            return;
        }
        socket->write(answer + r.body);
        // Qt sends what is still waiting to be written before it closes.
        socket->disconnectFromHost();
    }

    QTcpServer server_;
    QMap<QByteArray, Route> routes_;
    QMap<QTcpSocket*, QByteArray> pending_;
    QList<QByteArray> requests_;
    QList<QByteArray> headers_;
};

} // namespace tq::net::test
