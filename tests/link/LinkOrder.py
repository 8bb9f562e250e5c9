"""melvane4 is laid out in the order of its link-order file: our own functions that the file
lists stand in the program in the listed order, from the start of its code.

usage: LinkOrder.py PROGRAM ORDER-FILE
"""
import collections
import subprocess
import sys

program, order_file = sys.argv[1], sys.argv[2]
listed = [line.strip() for line in open(order_file) if line.strip() and not line.startswith('#')]

addresses = collections.defaultdict(list)
nm = subprocess.run(['nm', '--defined-only', program], capture_output=True, text=True, check=True)
for line in nm.stdout.splitlines():
    words = line.split()
    if len(words) == 3 and words[1] in 'tTwW':
        addresses[words[2]].append(int(words[0], 16))

# Our functions each have a section of their own, so each can be placed; the system
# libraries' may share one (SQLite's whole code is a single section). A name defined twice
# (a helper in two files' anonymous namespaces) says nothing about order.
ours = [name for name in listed if '7melvane' in name and len(addresses.get(name, [])) == 1]
if len(ours) < 100:
    sys.exit(f'only {len(ours)} of the listed functions of our own are in {program}: '
             'the list no longer matches the code (scripts/link-order.sh writes it again)')
placed = [addresses[name][0] for name in ours]
out_of_order = [ours[i] for i in range(1, len(placed)) if placed[i] <= placed[i - 1]]
if out_of_order:
    sys.exit(f'{len(out_of_order)} of {len(ours)} listed functions are not in the listed order, '
             f'the first: {out_of_order[0]}')
# Nothing unlisted before them: the first listed function of ours lies among the program's
# first pages of code.
first_code = min(a for names in addresses.values() for a in names)
if placed[0] - first_code > 1 << 20:
    sys.exit(f'the listed functions start {(placed[0] - first_code) >> 10} KB into the code')
print(f'{len(ours)} listed functions of our own in the listed order')
