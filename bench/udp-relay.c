/* The least a daemon can do per command: each datagram received on
 * 127.0.0.1:PORT is written unchanged to the terminal DEVICE, in raw mode.
 * The benchmark's floor for the way from a datagram to the serial line.
 *
 * Usage: udp-relay PORT DEVICE */

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: udp-relay PORT DEVICE\n");
        return 2;
    }
    const int sock = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in address = {0};
    address.sin_family = AF_INET;
    address.sin_port = htons((unsigned short)atoi(argv[1]));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (sock < 0 || bind(sock, (struct sockaddr*)&address, sizeof address) != 0) {
        perror("udp-relay: bind");
        return 1;
    }
    const int port = open(argv[2], O_WRONLY | O_NOCTTY);
    struct termios attributes;
    if (port < 0 || tcgetattr(port, &attributes) != 0) {
        perror("udp-relay: device");
        return 1;
    }
    cfmakeraw(&attributes);
    tcsetattr(port, TCSANOW, &attributes);
    char buffer[2048];
    for (;;) {
        const ssize_t n = recv(sock, buffer, sizeof buffer, 0);
        if (n > 0 && write(port, buffer, (size_t)n) < 0) {
            perror("udp-relay: write");
            return 1;
        }
    }
}
