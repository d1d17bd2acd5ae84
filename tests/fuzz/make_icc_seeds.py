"""Writes tiny ICC profiles (matrix/TRC RGB, grey TRC) as fuzz seeds."""
import struct, sys

def s15(v):
    return struct.pack('>i', round(v * 65536))

def xyz(x, y, z):
    return b'XYZ \0\0\0\0' + s15(x) + s15(y) + s15(z)

def curve(gamma):
    return b'curv\0\0\0\0' + struct.pack('>IH', 1, round(gamma * 256))

def curve_table(points):
    return b'curv\0\0\0\0' + struct.pack('>I', len(points)) + b''.join(struct.pack('>H', p) for p in points)

def desc(text):
    a = text.encode('ascii') + b'\0'
    return b'desc\0\0\0\0' + struct.pack('>I', len(a)) + a + struct.pack('>IIHB', 0, 0, 0, 0) + bytes(67)

def profile(space, tags):
    table = b''
    body = b''
    offset = 128 + 4 + 12 * len(tags)
    for sig, data in tags:
        while len(data) % 4:
            data += b'\0'
        table += sig + struct.pack('>II', offset + len(body), len(data))
        body += data
    size = offset + len(body)
    header = (struct.pack('>I', size) + b'\0\0\0\0' + struct.pack('>I', 0x02100000) + b'mntr' + space +
              b'XYZ ' + bytes(12) + b'acsp' + bytes(4) + bytes(4) + bytes(4) + bytes(4) + bytes(8) +
              bytes(4) + s15(0.9642) + s15(1.0) + s15(0.8249) + bytes(4) + bytes(16) + bytes(28))
    assert len(header) == 128
    return header + struct.pack('>I', len(tags)) + table + body

out = sys.argv[1]
white = xyz(0.9642, 1.0, 0.8249)
rgb = [(b'desc', desc('tiny rgb')), (b'wtpt', white),
       (b'rXYZ', xyz(0.4361, 0.2225, 0.0139)), (b'gXYZ', xyz(0.3851, 0.7169, 0.0971)),
       (b'bXYZ', xyz(0.1431, 0.0606, 0.7141))]
open(out + '/rgb_gamma.icc', 'wb').write(profile(b'RGB ', rgb + [(b'rTRC', curve(2.2)), (b'gTRC', curve(1.8)), (b'bTRC', curve(2.4))]))
table = curve_table([0, 9000, 30000, 65535])
open(out + '/rgb_table.icc', 'wb').write(profile(b'RGB ', rgb + [(b'rTRC', table), (b'gTRC', table), (b'bTRC', table)]))
open(out + '/grey.icc', 'wb').write(profile(b'GRAY', [(b'desc', desc('tiny grey')), (b'wtpt', white), (b'kTRC', curve(2.2))]))
