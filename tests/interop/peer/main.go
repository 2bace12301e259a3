// yamux-peer: the independent side of the multiplexer interop test. It runs one session
// (client or server role) on a TCP connection and does what the other side asks: the
// first stream it accepts carries commands ("<tag> <verb> <args>"), answered with
// "<tag> ok ..." or "<tag> fail ..."; every other stream starts with a line saying what
// to do with it. Stream data is a seeded pseudo-random sequence that both sides generate,
// checked with SHA-256. The exit status is 1 when any check failed.
package main

import (
	"bufio"
	"bytes"
	"crypto/sha256"
	"encoding/binary"
	"encoding/hex"
	"flag"
	"fmt"
	"io"
	"io/ioutil"
	"net"
	"os"
	"strconv"
	"strings"
	"sync"
	"sync/atomic"
	"time"

	"github.com/hashicorp/yamux"
)

// gen yields the splitmix64 sequence of a seed, each value in little-endian order.
type gen struct {
	state uint64
	buf   [8]byte
	left  int
}

func (g *gen) next() uint64 {
	g.state += 0x9E3779B97F4A7C15
	z := g.state
	z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9
	z = (z ^ (z >> 27)) * 0x94D049BB133111EB
	return z ^ (z >> 31)
}

func (g *gen) Read(p []byte) (int, error) {
	i := 0
	for i < len(p) && g.left > 0 {
		p[i] = g.buf[8-g.left]
		g.left--
		i++
	}
	for ; i+8 <= len(p); i += 8 {
		binary.LittleEndian.PutUint64(p[i:], g.next())
	}
	for i < len(p) {
		if g.left == 0 {
			binary.LittleEndian.PutUint64(g.buf[:], g.next())
			g.left = 8
		}
		p[i] = g.buf[8-g.left]
		g.left--
		i++
	}
	return len(p), nil
}

func expectedSum(seed uint64, size int64) []byte {
	h := sha256.New()
	io.CopyN(h, &gen{state: seed}, size)
	return h.Sum(nil)
}

type peer struct {
	sess     *yamux.Session
	failures int32

	cmdMu sync.Mutex
	cmd   *yamux.Stream

	acceptPaused int32

	mu       sync.Mutex
	stalled  map[string]*bufio.Reader
	stalledS map[string]*yamux.Stream
	progress map[string]*int64
}

func (p *peer) fail(format string, args ...interface{}) string {
	atomic.AddInt32(&p.failures, 1)
	msg := fmt.Sprintf(format, args...)
	fmt.Fprintln(os.Stderr, "yamux-peer: FAIL:", msg)
	return msg
}

func (p *peer) reply(tag, text string) {
	p.cmdMu.Lock()
	defer p.cmdMu.Unlock()
	fmt.Fprintf(p.cmd, "%s %s\n", tag, text)
}

func (p *peer) acceptLoop() error {
	for {
		for atomic.LoadInt32(&p.acceptPaused) == 1 {
			time.Sleep(5 * time.Millisecond)
		}
		s, err := p.sess.AcceptStream()
		if err != nil {
			return err
		}
		if p.cmd == nil {
			p.cmd = s
			go p.commands(s)
			continue
		}
		go p.serve(s)
	}
}

// serve handles a stream the other side opened.
func (p *peer) serve(s *yamux.Stream) {
	br := bufio.NewReader(s)
	line, err := br.ReadString('\n')
	if err != nil {
		p.fail("stream %d: no header line: %v", s.StreamID(), err)
		s.Close()
		return
	}
	f := strings.Fields(line)
	if len(f) == 0 {
		p.fail("stream %d: empty header line", s.StreamID())
		s.Close()
		return
	}
	switch f[0] {
	case "both":
		seedIn, _ := strconv.ParseUint(f[1], 10, 64)
		seedOut, _ := strconv.ParseUint(f[2], 10, 64)
		size, _ := strconv.ParseInt(f[3], 10, 64)
		p.answerBoth(s, br, seedIn, seedOut, size)
	case "stall":
		p.mu.Lock()
		p.stalled[f[1]] = br
		p.stalledS[f[1]] = s
		p.mu.Unlock()
	case "expect-reset":
		// "expect-reset <ready tag> <result tag>": the reset must come after this line was
		// read, since a reset stream drops what it has buffered.
		p.reply(f[1], "ok")
		_, err := io.Copy(ioutil.Discard, br)
		if err == yamux.ErrConnectionReset {
			p.reply(f[2], "ok reset")
		} else {
			p.reply(f[2], p.fail("expect-reset: read ended with %v", err))
		}
	case "idle":
		io.Copy(ioutil.Discard, br)
		s.Close()
	default:
		p.fail("unknown stream kind %q", f[0])
		s.Close()
	}
}

// answerBoth: receive and check the opener's data while sending ours; after the opener's
// FIN (and our data) send the verdict and close.
func (p *peer) answerBoth(s *yamux.Stream, br *bufio.Reader, seedIn, seedOut uint64, size int64) {
	var werr error
	done := make(chan struct{})
	go func() {
		_, werr = io.CopyN(s, &gen{state: seedOut}, size)
		close(done)
	}()
	h := sha256.New()
	n, rerr := io.Copy(h, br)
	<-done
	verdict := "ok"
	if rerr != nil || werr != nil || n != size || !bytes.Equal(h.Sum(nil), expectedSum(seedIn, size)) {
		verdict = "bad " + p.fail("answer stream %d: got %d of %d bytes, read %v, write %v", s.StreamID(), n, size, rerr, werr)
	}
	fmt.Fprintf(s, "%s\n", verdict)
	s.Close()
}

// openBoth: the opener's side of a "both" stream. It half-closes after its data and
// keeps reading the answer.
func (p *peer) openBoth(seedOut, seedIn uint64, size int64) error {
	s, err := p.sess.OpenStream()
	if err != nil {
		return err
	}
	fmt.Fprintf(s, "both %d %d %d\n", seedOut, seedIn, size)
	werr := make(chan error, 1)
	go func() {
		_, err := io.CopyN(s, &gen{state: seedOut}, size)
		s.Close()
		werr <- err
	}()
	h := sha256.New()
	n, rerr := io.CopyN(h, s, size)
	rest, rerr2 := ioutil.ReadAll(s)
	if err := <-werr; err != nil {
		return fmt.Errorf("stream %d: write: %v", s.StreamID(), err)
	}
	if rerr != nil || rerr2 != nil || n != size {
		return fmt.Errorf("stream %d: read %d of %d: %v %v", s.StreamID(), n, size, rerr, rerr2)
	}
	if !bytes.Equal(h.Sum(nil), expectedSum(seedIn, size)) {
		return fmt.Errorf("stream %d: answer data differs", s.StreamID())
	}
	if string(rest) != "ok\n" {
		return fmt.Errorf("stream %d: verdict %q", s.StreamID(), rest)
	}
	return nil
}

func (p *peer) commands(s *yamux.Stream) {
	sc := bufio.NewScanner(s)
	for sc.Scan() {
		f := strings.Fields(sc.Text())
		if len(f) < 2 {
			continue
		}
		go p.command(f[0], f[1], f[2:])
	}
}

func (p *peer) command(tag, verb string, args []string) {
	switch verb {
	case "ping":
		rtt, err := p.sess.Ping()
		if err != nil {
			p.reply(tag, p.fail("ping: %v", err))
			return
		}
		p.reply(tag, "ok "+rtt.String())
	case "both":
		count, _ := strconv.Atoi(args[0])
		size, _ := strconv.ParseInt(args[1], 10, 64)
		base, _ := strconv.ParseUint(args[2], 10, 64)
		errs := make(chan error, count)
		for i := 0; i < count; i++ {
			go func(i int) { errs <- p.openBoth(base+uint64(2*i), base+uint64(2*i+1), size) }(i)
		}
		var bad []string
		for i := 0; i < count; i++ {
			if err := <-errs; err != nil {
				bad = append(bad, err.Error())
			}
		}
		if len(bad) > 0 {
			p.reply(tag, p.fail("both: %d failed: %s", len(bad), strings.Join(bad, "; ")))
			return
		}
		p.reply(tag, "ok")
	case "pause-accept":
		atomic.StoreInt32(&p.acceptPaused, 1)
		p.reply(tag, "ok")
	case "resume-accept":
		atomic.StoreInt32(&p.acceptPaused, 0)
		p.reply(tag, "ok")
	case "open-idle":
		p.openIdle(tag, args)
	case "stall-open":
		p.stallOpen(tag, args)
	case "written":
		p.mu.Lock()
		ctr := p.progress[args[0]]
		p.mu.Unlock()
		if ctr == nil {
			p.reply(tag, p.fail("written: unknown %s", args[0]))
			return
		}
		p.reply(tag, fmt.Sprintf("ok %d", atomic.LoadInt64(ctr)))
	case "release":
		p.mu.Lock()
		br, s := p.stalled[args[0]], p.stalledS[args[0]]
		p.mu.Unlock()
		if br == nil {
			p.reply(tag, p.fail("release: unknown %s", args[0]))
			return
		}
		h := sha256.New()
		n, err := io.Copy(h, br)
		s.Close()
		if err != nil {
			p.reply(tag, p.fail("release: %v", err))
			return
		}
		p.reply(tag, fmt.Sprintf("ok %d %s", n, hex.EncodeToString(h.Sum(nil))))
	case "goaway":
		if err := p.sess.GoAway(); err != nil {
			p.reply(tag, p.fail("goaway: %v", err))
			return
		}
		p.reply(tag, "ok")
	case "expect-goaway":
		_, err := p.sess.OpenStream()
		if err != yamux.ErrRemoteGoAway {
			p.reply(tag, p.fail("open after go-away: %v", err))
			return
		}
		p.reply(tag, "ok")
	default:
		p.reply(tag, p.fail("unknown command %q", verb))
	}
}

// openIdle opens n streams the other side will not accept for now, then tells how many
// were reset (beyond its backlog) and how many wait.
func (p *peer) openIdle(tag string, args []string) {
	n, _ := strconv.Atoi(args[0])
	var reset, alive int32
	var wg sync.WaitGroup
	for i := 0; i < n; i++ {
		s, err := p.sess.OpenStream()
		if err != nil {
			p.reply(tag, p.fail("open-idle: %v", err))
			return
		}
		s.Write([]byte("idle\n"))
		wg.Add(1)
		go func(s *yamux.Stream) {
			defer wg.Done()
			s.SetReadDeadline(time.Now().Add(500 * time.Millisecond))
			var b [1]byte
			_, err := s.Read(b[:])
			switch err {
			case yamux.ErrConnectionReset:
				atomic.AddInt32(&reset, 1)
			case yamux.ErrTimeout:
				atomic.AddInt32(&alive, 1)
				s.SetReadDeadline(time.Time{})
				go func() { io.Copy(ioutil.Discard, s); s.Close() }()
			default:
				p.fail("open-idle: read: %v", err)
			}
		}(s)
	}
	wg.Wait()
	p.reply(tag, fmt.Sprintf("ok reset=%d alive=%d", reset, alive))
}

// stallOpen opens a stream and writes size bytes in small pieces, counting what the
// connection took, while the other side does not read.
func (p *peer) stallOpen(tag string, args []string) {
	size, _ := strconv.ParseInt(args[0], 10, 64)
	seed, _ := strconv.ParseUint(args[1], 10, 64)
	ctr := new(int64)
	p.mu.Lock()
	p.progress[tag] = ctr
	p.mu.Unlock()
	s, err := p.sess.OpenStream()
	if err != nil {
		p.reply(tag, p.fail("stall-open: %v", err))
		return
	}
	fmt.Fprintf(s, "sink %s %d %d\n", tag, size, seed)
	g := &gen{state: seed}
	buf := make([]byte, 16*1024)
	for left := size; left > 0; {
		chunk := buf
		if left < int64(len(chunk)) {
			chunk = chunk[:left]
		}
		g.Read(chunk)
		if _, err := s.Write(chunk); err != nil {
			p.reply(tag, p.fail("stall-open: write: %v", err))
			return
		}
		left -= int64(len(chunk))
		atomic.AddInt64(ctr, int64(len(chunk)))
	}
	s.Close()
	p.reply(tag, "ok")
}

func main() {
	mode := flag.String("mode", "server", "client or server")
	addr := flag.String("addr", "", "address to dial (client mode)")
	backlog := flag.Int("backlog", 256, "accept backlog")
	flag.Parse()

	var conn net.Conn
	var err error
	if *mode == "client" {
		conn, err = net.Dial("tcp", *addr)
	} else {
		var ln net.Listener
		ln, err = net.Listen("tcp", "127.0.0.1:0")
		if err == nil {
			fmt.Printf("listening %d\n", ln.Addr().(*net.TCPAddr).Port)
			os.Stdout.Sync()
			conn, err = ln.Accept()
			ln.Close()
		}
	}
	if err != nil {
		fmt.Fprintln(os.Stderr, "yamux-peer:", err)
		os.Exit(2)
	}

	cfg := yamux.DefaultConfig()
	cfg.AcceptBacklog = *backlog
	cfg.KeepAliveInterval = 2 * time.Second
	cfg.LogOutput = ioutil.Discard
	p := &peer{stalled: map[string]*bufio.Reader{}, stalledS: map[string]*yamux.Stream{}, progress: map[string]*int64{}}
	if *mode == "client" {
		p.sess, err = yamux.Client(conn, cfg)
	} else {
		p.sess, err = yamux.Server(conn, cfg)
	}
	if err != nil {
		fmt.Fprintln(os.Stderr, "yamux-peer:", err)
		os.Exit(2)
	}
	p.acceptLoop()
	if n := atomic.LoadInt32(&p.failures); n > 0 {
		fmt.Fprintf(os.Stderr, "yamux-peer: %d checks failed\n", n)
		os.Exit(1)
	}
}
