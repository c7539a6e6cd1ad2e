"""Reads an e-mail with Python's email package (policy default) and checks the splitter's output
against it: the body's header lines and text, and each attachment's name, type and decoded bytes
read back through the index text. Prints "OK" or one line per difference.

usage: kelemail_peer.py <mail file> <output file> <index file>
"""
import email
import email.policy
import sys

CODECS = {1208: "utf-8", 819: "latin-1", 1252: "cp1252"}
EXT = {"text/plain": ".txt", "text/html": ".html", "message/rfc822": ".eml", "application/pdf": ".pdf",
       "image/png": ".png", "image/jpeg": ".jpg", "image/gif": ".gif"}


def multipart(p):
    return p.get_content_maintype() == "multipart" and isinstance(p.get_payload(), list)


def select_body(p):
    if not multipart(p):
        if p.get_content_type() in ("text/plain", "text/html") and p.get_content_disposition() != "attachment":
            return p
        return None
    if p.get_content_type() == "multipart/alternative":
        for sub in ("plain", "html"):
            for c in p.iter_parts():
                if not multipart(c) and c.get_content_type() == "text/" + sub and \
                        c.get_content_disposition() != "attachment":
                    return c
    for c in p.iter_parts():
        b = select_body(c)
        if b is not None:
            return b
    return None


def attachments(p, body, out):
    if p is body:
        return
    if multipart(p):
        if p.get_content_type() == "multipart/alternative" and any(c is body for c in p.iter_parts()):
            return
        for c in p.iter_parts():
            attachments(c, body, out)
        return
    out.append(p)


def index(text):
    fields, atts, cur = {}, [], {}
    for line in text.split("\n"):
        if ":" not in line:
            continue
        k, v = line.split(":", 1)
        if k.startswith("EMBEDDED_DOC_"):
            cur[k] = v
            if k == "EMBEDDED_DOC_LENGTH":
                atts.append(cur)
                cur = {}
        else:
            fields[k] = v
    return fields, atts


def main():
    raw = open(sys.argv[1], "rb").read()
    out = open(sys.argv[2], "rb").read()
    fields, atts = index(open(sys.argv[3], "rb").read().decode("utf-8"))
    msg = email.message_from_bytes(raw, policy=email.policy.default)
    errs = []
    cp = int(fields.get("CODEPAGE", "0"))
    off, ln = int(fields["GROUP_OFFSET"]), int(fields["GROUP_LENGTH"])
    text = out[off:off + ln].decode(CODECS[cp])
    head, _, rest = text.partition("\n\n")
    want_head = []
    for name in ("From", "To", "Date", "Subject"):
        if msg[name] is not None:
            want_head.append("%s: %s" % (name, " ".join(str(msg[name]).split())))
    got_head = [" ".join(h.split()) for h in head.split("\n")]
    if got_head != want_head:
        errs.append("head %r != %r" % (got_head, want_head))
    body = select_body(msg)
    want_text = body.get_content() if body is not None else ""
    if rest != want_text:
        errs.append("body %r != %r" % (rest, want_text))
    want = []
    attachments(msg, body, want)
    want = [(i + 1, p) for i, p in enumerate(want)]

    def payload(p):
        if p.get_content_type() == "message/rfc822":
            return None
        return p.get_payload(decode=True) or b""

    want = [(n, p) for n, p in want if payload(p) != b""]
    if len(want) != len(atts):
        errs.append("%d attachments, Python has %d" % (len(atts), len(want)))
    for (n, p), a in zip(want, atts):
        name = p.get_filename()
        name = name.strip() if name and name.strip() else "part%d%s" % (n, EXT.get(p.get_content_type(), ""))
        if a["EMBEDDED_DOC_NAME"] != name:
            errs.append("name %r != %r" % (a["EMBEDDED_DOC_NAME"], name))
        if a["EMBEDDED_DOC_TYPE"] != p.get_content_type():
            errs.append("type %r != %r" % (a["EMBEDDED_DOC_TYPE"], p.get_content_type()))
        o, l = int(a["EMBEDDED_DOC_OFFSET"]), int(a["EMBEDDED_DOC_LENGTH"])
        if o + l > len(out):
            errs.append("%s lies outside the output" % name)
            continue
        data = out[o:o + l]
        if p.get_content_type() == "message/rfc822":
            inner, mine = p.get_payload(0), email.message_from_bytes(data, policy=email.policy.default)
            if str(inner["Subject"]) != str(mine["Subject"]) or \
                    inner.get_body().get_content() != mine.get_body().get_content():
                errs.append("enclosed message %s differs" % name)
        elif data != payload(p):
            errs.append("bytes of %s differ: %r != %r" % (name, data[:40], payload(p)[:40]))
    print("\n".join(errs) if errs else "OK")


main()
