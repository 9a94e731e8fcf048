#include "integrations/recorder/risky_command_gate.hpp"

#include <set>

#include <nlohmann/json.hpp>

#include "integrations/recorder/node_command.hpp"
#include "services/hooks/git_aliases.hpp"
#include "services/utterance_scan/risky_commands.hpp"

namespace kestrune::integrations::recorder {

namespace {

constexpr std::string_view kSessionAgentRoute = "/api/v1/internal/hook/session-agent";

// GitHub Copilot also runs the hooks in .claude/settings.json; its input carries a `timestamp`
// text and no `transcript_path`. The program knows which agent a session belongs to, so the
// check asks it; when it cannot be asked, the script goes on as for any other session.
constexpr std::string_view kCopilotCheck = R"js(function cp(j){return (j&&typeof j=='object'&&typeof j.timestamp=='string'&&(typeof j.transcript_path=='string')==false&&typeof j.session_id=='string'&&j.session_id.length>=1&&j.session_id.length<=256)?true:false;}
function ck(sid){
try{
const kf=require('fs');
const kd=require('os').homedir()+'/.kestrune/';
const km=JSON.parse(kf.readFileSync(kd+'manifest.json','utf8'));
const kp=(km&&km.app&&typeof km.app=='object')?km.app.port:undefined;
if(Number.isInteger(kp)&&kp>=1&&kp<=65535){}else return done();
const kt=kf.readFileSync(kd+'local-api.token','utf8').trim();
const kb=JSON.stringify({session_id:sid});
const kr=require('http').request({host:'127.0.0.1',port:kp,path:'@R@',method:'POST',headers:{'content-type':'application/json','content-length':Buffer.byteLength(kb),'x-kestrune-local-token':kt}},function(rs){
let kn=0;
const kk=[];
rs.on('data',function(c){if(kn<1024)kk.push(c);kn+=c.length;});
rs.on('end',function(){
let co=false;
try{if(kn<=1024&&rs.statusCode==200){const o=JSON.parse(Buffer.concat(kk).toString('utf8'));co=(o&&o.agent=='copilot')?true:false;}}catch(e){}
if(co&&fin==0)process.exit(0);else done();
});
rs.on('error',function(){done();});
});
kr.on('error',function(){done();});
kr.end(kb);
}catch(e){done();}
}
)js";

// The gate after its pattern table: read the input, find the first risky segment of the command
// (after the shell's line continuations and blanks are normalised, outside confirmed dry runs),
// answer "ask" with its label. Each pattern holds its first required word literally, so a segment
// without any of them (KW) is passed over before the nine patterns run; a command without backslashes or blanks other
// than space and line feed needs no normalising.
// A git alias is read as git runs it, as the program's own scan reads it (`git pushf` for `push
// --force`, a `!` alias as its shell line, an alias of an alias in turn): its segment is checked
// again expanded. An alias set before the subcommand (`git -c alias.pf='push --force' pf`, or
// `--config-env=alias.pf=V` from a variable V the line sets: `V=… git`, `env V=… git`, an earlier
// `export V=…`) is taken first, as git applies them over its config files; one from a variable
// the line does not show is unknown and left alone. The others are asked of `git config` in the
// call's folder, or the folder `-C` moves git to (the repository's, the user's and the system's,
// includes and all), once per folder per run and only for a git subcommand that is none of git's
// own. Git's words are read as the shell splits them (`-C "my dir"`, `-C my\ dir`), and a quoted
// script (`sh -c '…'`) as a line of its own.
constexpr std::string_view kGateBody = R"js(const Q=String.fromCharCode(34),B=String.fromCharCode(92),N=String.fromCharCode(10),SQ=String.fromCharCode(39);
const DX=Q+SQ+String.fromCharCode(36)+String.fromCharCode(96)+'()<>#'+B+N;
const DE=Q+B+String.fromCharCode(36)+String.fromCharCode(96);
let fin=0,out='';
function done(){if(fin)return;fin=1;if(out){process.stdout.write(out,function(){process.exit(0);});}else process.exit(0);}
process.on('uncaughtException',function(){process.exit(0);});
process.stdout.on('error',function(){process.exit(0);});
setTimeout(done,400);
const hd=[];
let hn=0;
process.stdin.on('data',function(c){if(hn<65536){hd.push(c);hn+=c.length;}});
process.stdin.on('error',function(){done();});
process.stdin.on('end',function(){fe();});
function bl(c){const n=c.charCodeAt(0);return n==9||n==11||n==12||n==13||n==133||n==160||n==5760||(n>=8192&&n<=8203)||n==8232||n==8233||n==8239||n==8287||n==12288||n==65279;}
function nz(t){
let pl=1;
for(let i=0;i<t.length;i++){const n=t.charCodeAt(i);if(n==92||(n<128?(n==9||n==11||n==12||n==13):bl(t[i]))){pl=0;break;}}
if(pl)return t;
t=t.split(B+String.fromCharCode(13)+N).join(B+N);
let o='',q='',cm=0,ws=1;
for(let i=0;i<t.length;i++){
let c=t[i];
if(bl(c))c=' ';
if(cm){o+=c;if(c==N){cm=0;ws=1;}else ws=0;continue;}
if(c==B&&q==SQ){}else if(c==B){
const n=t[i+1];
if(n===undefined){o+=c;continue;}
i++;
if(n==N){o+=' ';ws=1;continue;}
o+=c+(bl(n)?' ':n);
ws=0;
continue;
}
if(q==''){if(c==Q||c==SQ)q=c;else if(c=='#'&&ws)cm=1;}else if(c==q)q='';
o+=c;
ws=(q==''&&(c==' '||c==';'||c=='&'||c=='|'||c==N||c=='('||c==')'||c=='<'||c=='>'))?1:0;
}
return o;
}
function sg(t){
const r=[];
let st=0,q='',cm=0,ws=1;
for(let i=0;i<t.length;i++){
const c=t[i];
if(cm){if(c==N){cm=0;r.push(t.slice(st,i));st=i+1;ws=1;}continue;}
if(q==SQ){if(c==SQ){q='';ws=0;}continue;}
if(q==Q){if(c==B){i++;continue;}if(c==Q){q='';ws=0;}continue;}
if(c==B){i++;ws=0;continue;}
if(c==Q||c==SQ){q=c;ws=0;continue;}
if(c=='#'&&ws){cm=1;continue;}
if(c==';'||c=='&'||c=='|'||c==N){r.push(t.slice(st,i));st=i+1;ws=1;continue;}
ws=(c==' '||c=='('||c==')'||c=='<'||c=='>')?1:0;
}
r.push(t.slice(st));
return r;
}
function dl(x){
x=x.toLowerCase();
if(x.startsWith('-')){}else return false;
if(x.startsWith('--no-'))return true;
let y=x.replace(/^-+/,'');
if(y.startsWith('no')){y=y.slice(2);if(y.startsWith('-'))y=y.slice(1);}
return y.startsWith('dry')||(y.length>0&&('dry-run'.startsWith(y)||'dryrun'.startsWith(y)||'dry_run'.startsWith(y)));
}
function rf(x){
if(x.startsWith('--')){}else return false;
const n=x.slice(2).split('=')[0];
return n.length>0&&('receive-pack'.startsWith(n)||'upload-pack'.startsWith(n)||'exec'.startsWith(n));
}
function dr(g){
for(const ch of g){if(DX.indexOf(ch)>=0)return false;}
const w=g.split(' ').filter(function(x){return x.length>0;});
if(w.length==0)return false;
const VS=['true','false','0','1','yes','no','on','off'];
let last=-1;
for(let i=0;i<w.length;i++){if(w[i]=='--dry-run'){if(i+1<w.length&&VS.indexOf(w[i+1].toLowerCase())>=0)return false;last=i;}}
for(let i=0;i<w.length;i++){if(w[i]=='--dry-run')continue;if(w[i]=='--'||dl(w[i])||rf(w[i]))return false;}
const b=w[0].split('/').pop();
const sc=b=='git'?'push':(b=='npm'?'publish':(b=='wrangler'?'deploy':''));
if(sc==''||w.length<2||(w[1]==sc)==false)return false;
return last>1;
}
const KW=@KW@;
const GB=@GB@;
const GV=['-c','-C','--git-dir','--work-tree','--namespace','--config-env','--super-prefix','--exec-path','--list-cmds','--attr-source'];
let CW;
const AC=new Map();
function al(cd){
const dir=cd.length?require('path').resolve(CW===undefined?process.cwd():CW,...cd):CW;
const ky=dir===undefined?'':dir;
if(AC.has(ky))return AC.get(ky);
let r=null;
try{
const o=require('child_process').execFileSync('git',['config','-z','--get-regexp','^alias[.]'],{cwd:dir,timeout:300,maxBuffer:1048576,stdio:['ignore','pipe','ignore']}).toString('utf8');
r=new Map();
for(const e of o.split(String.fromCharCode(0))){const k=e.indexOf(N);if(k>6)r.set(e.slice(6,k).toLowerCase(),e.slice(k+1));}
}catch(e){}
AC.set(ky,r);
return r;
}
function nm(x){
if(x.length==0)return false;
for(let i=0;i<x.length;i++){const n=x.charCodeAt(i);if((n>=65&&n<=90)||(n>=97&&n<=122)||n==95||(i>0&&n>=48&&n<=57)){}else return false;}
return true;
}
function wd(g){
const r=[];
let t='',q='',on=0,sc=0,aq=0,as=0;
function fl(){if(on)r.push({t:t,s:sc,a:as});t='';on=0;sc=0;aq=0;as=0;}
for(let i=0;i<g.length;i++){
const c=g[i];
if(q==SQ){if(c==SQ)q='';else{t+=c;if(c==' ')sc=1;}continue;}
if(q==Q){if(c==B&&i+1<g.length&&DE.indexOf(g[i+1])>=0){t+=g[++i];continue;}if(c==Q)q='';else{t+=c;if(c==' ')sc=1;}continue;}
if(c==SQ||c==Q){q=c;on=1;aq=1;continue;}
if(c==B){if(i+1<g.length)t+=g[++i];on=1;aq=1;continue;}
if(c==' '||c=='('||c==')'){fl();continue;}
if(c=='='&&aq==0&&as==0&&nm(t))as=1;
t+=c;
on=1;
}
fl();
return r.filter(function(x){return (x.t=='{'||x.t=='}')==false;});
}
function qw(x){return x.indexOf(' ')>=0?SQ+x+SQ:x;}
function ev1(g,ev){
const w=wd(g);
if(w.length==0)return;
if(w[0].t=='unset'){for(const x of w.slice(1))ev.delete(x.t);return;}
const ex=w[0].t=='export';
if(ex||w.every(function(x){return x.a;})){for(const x of w){if(x.a){const e=x.t.indexOf('=');ev.set(x.t.slice(0,e),x.t.slice(e+1));}}}
}
function ax(g,ev){
const w=wd(g);
const lv=new Map(ev);
for(let i=0;i<w.length;i++){
if(w[i].a){const e=w[i].t.indexOf('=');lv.set(w[i].t.slice(0,e),w[i].t.slice(e+1));continue;}
if(w[i].s){for(const g2 of sg(w[i].t)){const x=ax(g2,new Map());if(x===null){}else return x;}continue;}
const gw=w[i].t;
if(gw=='git'||gw.endsWith('/git')){}else continue;
let k=i+1;
const cf=new Map(),cd=[];
function st(u,fv){
const eq=fv?u.lastIndexOf('='):u.indexOf('=');
if(eq>6&&u.slice(0,6).toLowerCase()=='alias.'){}else return;
const n=u.slice(6,eq).toLowerCase();
if(fv)cf.set(n,lv.has(u.slice(eq+1))?lv.get(u.slice(eq+1)):null);else cf.set(n,u.slice(eq+1));
}
while(k<w.length&&w[k].t.startsWith('-')){
const op=w[k].t;
if(op.startsWith('--config-env=')){st(op.slice(13),true);k++;continue;}
if(GV.indexOf(op)<0||k+1>=w.length){k++;continue;}
const u=w[k+1].t;
if(op=='-C')cd.push(u);else if(op=='-c')st(u,false);else if(op=='--config-env')st(u,true);
k+=2;
}
if(k>=w.length)continue;
const sb=w[k].t;
if(sb.length==0||GB.indexOf(sb)>=0)continue;
let v=cf.get(sb.toLowerCase());
if(v===null)continue;
if(v===undefined){const m=al(cd);if(m==null)return null;v=m.get(sb.toLowerCase());}
if(typeof v=='string'){}else continue;
const rs=w.slice(k+1).map(function(x){return qw(x.t);}).join(' ');
if(v.startsWith(String.fromCharCode(33)))return v.slice(1)+' '+rs;
return w.slice(i,k).map(function(x){return qw(x.t);}).join(' ')+' '+v+' '+rs;
}
return null;
}
function fr(c,d){
const ev=new Map();
for(const g0 of sg(nz(c))){
const g=g0.trim();
if(KW.test(g)){
if(dr(g)==false){
const pd=' '+g+' ';
for(let i=0;i<P.length;i++){if(P[i].test(pd))return i;}
}
if(d<8){const x=ax(g,ev);if(x===null){}else{const i=fr(x,d+1);if(i>=0)return i;}}
}
ev1(g,ev);
}
return -1;
}
function fe(){
let j;
try{j=JSON.parse(Buffer.concat(hd).subarray(0,65536).toString('utf8'));}catch(e){return done();}
if(j&&typeof j=='object'){}else return done();
const pm=j.permission_mode,ti=j.tool_input;
if(j.tool_name=='Bash'&&(pm==null||pm=='default'||pm=='acceptEdits'||pm=='auto')&&j.agent_id==null&&ti&&typeof ti=='object'&&typeof ti.command=='string'){}else return done();
CW=(typeof j.cwd=='string'&&j.cwd.length>0)?j.cwd:undefined;
const ix=fr(ti.command,0);
if(ix<0)return done();
out=JSON.stringify({hookSpecificOutput:{hookEventName:'PreToolUse',permissionDecision:'ask',permissionDecisionReason:'Kestrune: production-class command ('+(L[ix]===undefined?ix:L[ix])+'); confirm before running'}})+N;
if(cp(j))ck(j.session_id);else done();
}
)js";

// Git's built-in commands as a JavaScript array of strings.
std::string git_builtins_js() {
    std::string out = "[";
    for (const std::string_view name : services::hooks::git_builtin_commands()) {
        if (out.size() > 1) out += ',';
        out += "'" + std::string(name) + "'";
    }
    return out + "]";
}

// A case-insensitive regular expression literal matching any table row's first required word.
std::string required_words_js() {
    std::string out = "/";
    std::set<std::string_view> seen;
    for (const auto& row : services::utterance_scan::risky_command_table()) {
        const std::string_view word = row.required.substr(0, row.required.find(' '));
        if (!seen.insert(word).second) continue;
        if (seen.size() > 1) out += '|';
        out += word;
    }
    return out + "/i";
}

}  // namespace

std::string risky_patterns_js() { return services::utterance_scan::risky_pattern_script_array(); }

const std::string& copilot_check_script() {
    static const std::string text = [] {
        std::string script = one_line(kCopilotCheck);
        replace_all(script, "@R@", kSessionAgentRoute);
        return script;
    }();
    return text;
}

const std::string& risky_command_gate_script() {
    static const std::string text = [] {
        std::string script(kHookMarker);
        script += "const P=" + risky_patterns_js() + ";const L=" + services::utterance_scan::risky_label_script_array() + ";";
        std::string body = one_line(kGateBody);
        replace_all(body, "@KW@", required_words_js());
        replace_all(body, "@GB@", git_builtins_js());
        script += body;
        script += copilot_check_script();
        return script;
    }();
    return text;
}

nlohmann::json risky_command_gate_group() {
    return {{"matcher", "Bash"},
            {"hooks", nlohmann::json::array({{{"type", "command"},
                                              {"command", wrap_node_command(risky_command_gate_script())},
                                              {"timeout", 2}}})}};
}

}  // namespace kestrune::integrations::recorder
