#!/usr/bin/env python3
"""Writes sample.gps: a small source file of the kind a receiver records, with binary and
ASCII logs of several kinds, a "$" sentence, responses, a prompt and stray bytes.
The same script always writes the same bytes."""
import struct
import sys
import zlib


def crc32(data: bytes) -> int:
    # Start 0, no final inversion: the frames' CRC-32.
    return zlib.crc32(data, 0xFFFFFFFF) ^ 0xFFFFFFFF


def binary_frame(msg_id, body, week, ms, port=0x20, type_byte=0, seq=0, idle=120, status=180,
                 rx_status=0, reserved=0, sw=12345):
    header = struct.pack('<3sBHBBHHBBHLLHH', b'\xaa\x44\x12', 28, msg_id, type_byte, port, len(body),
                         seq, idle, status, week, ms, rx_status, reserved, sw)
    frame = header + body
    return frame + struct.pack('<L', crc32(frame))


def ascii_line(name, body, week, seconds, port='COM1', seq=0, idle=60.0, status='FINESTEERING',
               rx_status=0, reserved=0, sw=12345):
    text = '%s,%s,%d,%.1f,%s,%d,%.3f,%08x,%04x,%d;%s' % (name, port, seq, idle, status, week, seconds,
                                                        rx_status, reserved, sw, body)
    return ('#%s*%08x\r\n' % (text, crc32(text.encode()))).encode()


def nmea(sentence):
    checksum = 0
    for c in sentence.encode():
        checksum ^= c
    return ('$%s*%02X\r\n' % (sentence, checksum)).encode()


def bestpos_body(lat, lon, hgt):
    return struct.pack('<LLdddfLfff4sffBBBBBBBB', 0, 16, lat, lon, hgt, -16.9, 61, 1.696, 1.361, 3.236,
                       b'\0\0\0\0', 0.0, 0.0, 9, 9, 9, 9, 0, 6, 0, 3)


def range_body(t):
    obs = []
    for i, prn in enumerate((3, 6, 14, 22)):
        psr = 20000000.0 + 1000.0 * prn + 75.0 * t
        adr = -psr / 0.190293672798365 + 0.25 * i
        obs.append(struct.pack('<HHdfdffffL', prn, 0, psr, 0.05 + 0.01 * i, adr, 0.008, -1200.5 + 100 * i,
                               44.0 + i, 1000.0 + t, 0x08109C04))
    return struct.pack('<L', len(obs)) + b''.join(obs)


def time_body(ms):
    return struct.pack('<LdddLBBBBLL', 0, 1.2e-9, 3.5e-9, -17.0, 2013, 10, 9, 18, 0, ms % 60000, 1)


def main(path):
    week, start = 1761, 324000000
    out = bytearray()
    out += b'[COM1]'
    out += ascii_line('VERSIONA', '1,GPSCARD,"G2SB0GTT0","DZZ06400072","QRL6-1.00","6.200","6.000",'
                      '"2013/Feb/04","11:21:46"', week, start / 1000.0)
    for k in range(3):
        ms = start + 1000 * k
        out += binary_frame(42, bestpos_body(51.11636937989 + k * 1e-9, -114.03825348307, 1064.5187), week, ms,
                            seq=k)
        out += binary_frame(43, range_body(k), week, ms)
        if k == 1:
            out += b'\x00\x17stray bytes\xff'
            out += nmea('GPGGA,185959.00,5106.98216,N,11402.29550,W,1,09,0.9,1064.519,M,-16.900,M,,')
    out += ascii_line('BESTPOSA', 'SOL_COMPUTED,SINGLE,51.11636938189,-114.03825348307,1064.5187,-16.9000,'
                      'WGS84,1.6961,1.3606,3.2364,"",0.000,0.000,9,9,9,9,0,06,00,03', week, start / 1000.0 + 3)
    out += ascii_line('TIMEA', 'VALID,1.200000000e-09,3.500000000e-09,-17.00000000000,2013,10,9,18,0,'
                      '3000,VALID', week, start / 1000.0 + 3)
    out += b'<OK\r\n[COM1]'
    out += binary_frame(1, b'OK\0\0', week, start + 3000, type_byte=0x80)
    out += binary_frame(101, time_body(3000), week, start + 4000)
    with open(path, 'wb') as f:
        f.write(bytes(out))


if __name__ == '__main__':
    main(sys.argv[1] if len(sys.argv) > 1 else 'sample.gps')
