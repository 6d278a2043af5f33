# Wall time of sign-ins against a running pelutiko-accountd on 127.0.0.1:PORT (signing salt
# ABCDEFGHIJKLMNOPQ): a wrong password for a registered user against an unknown user, seven each.
#   python3 tests/server/measure_sign_in.py PORT
import hashlib, sys, time, urllib.request
port = sys.argv[1]
salt = "ABCDEFGHIJKLMNOPQ"
md5 = lambda s: hashlib.md5(s.encode()).hexdigest()
machine = md5("")
def get(path):
    start = time.monotonic()
    with urllib.request.urlopen("http://127.0.0.1:%s%s" % (port, path)) as r:
        body = r.read().decode("latin-1")
    return (time.monotonic() - start) * 1000, body
def signin(user, pw):
    d = md5(pw)
    sign = md5("2#00000004" + machine + "#" + d + "#4#" + user + salt)
    return get("/user/adapter_login?serversion=4&ev=2&username=%s&password=%s&machineID=00000004%s&sign=%s" % (user, d, machine, sign))
print("register", get("/QorKidsV21/regist.php?account=tiko&password=%s&nickname=n&machineID=00000004%s" % (md5("pw"), machine))[0])
for label, user in (("known user, wrong password", "tiko"), ("unknown user", "nobody")):
    times = sorted(signin(user, "wrong")[0] for _ in range(7))
    print("%s: median %.0f ms (min %.0f, max %.0f)" % (label, times[3], times[0], times[-1]))
