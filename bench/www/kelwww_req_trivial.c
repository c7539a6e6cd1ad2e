/* The trivial CGI program of the request benchmark: it reads the request body as a CGI program
 * must, then answers with the bytes of the files "kelwww_req.body" and "kelwww_req.type" (the
 * reply body and its content type) of its working directory, which the benchmark fills with the
 * gateway's own reply to the same request. What the gateway does beyond this is what is measured. */
#include <stdio.h>
#include <stdlib.h>

static size_t slurp(const char* name, char* buf, size_t cap) {
    FILE* f = fopen(name, "rb");
    size_t n = 0;
    if (f != NULL) {
        n = fread(buf, 1, cap, f);
        fclose(f);
    }
    return n;
}

int main(void) {
    static char body[1 << 20], type[256], in[1 << 16];
    const char* len = getenv("CONTENT_LENGTH");
    long want = len != NULL ? strtol(len, NULL, 10) : 0;
    while (want > 0) {
        size_t got = fread(in, 1, want < (long)sizeof in ? (size_t)want : sizeof in, stdin);
        if (got == 0) break;
        want -= (long)got;
    }
    size_t n = slurp("kelwww_req.body", body, sizeof body);
    size_t t = slurp("kelwww_req.type", type, sizeof type - 1);
    type[t] = '\0';
    printf("Content-Type: %s\r\nContent-length: %zu\r\n\r\n", t > 0 ? type : "text/plain", n);
    fwrite(body, 1, n, stdout);
    return 0;
}
