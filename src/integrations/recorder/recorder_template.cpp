// The recorder script's source: the template that every recorder hook command is built from.
//
// Placeholders, replaced by the builder in this order: @O@ (output slot), @N@ (normaliser slot),
// @S@ (payload slot), @C@ (call-start slot: it runs before the program is looked for, so that what
// it leaves on disk is there also when the program is not), @P@ project id, @A@ agent, @E@ canonical event, @R@ route, @K@ deadline in
// milliseconds, @H@ request time-out in milliseconds.
//
// Names the slot texts may use: s (head text), ts (tail text), tl (tail bytes), j (the input),
// pm (1 when the head parsed as JSON), E, lz, lq, done, fs, pa, os, sd (Gemini shell folder) and,
// in the payload and call-start slots, p (the payload). Every failure ends the run with status 0 and no output.
#include "integrations/recorder/recorder_template.hpp"

#include "integrations/recorder/node_command.hpp"

namespace kestrune::integrations::recorder {

namespace {

// Input handling, the salvage readers and the text cut.
constexpr std::string_view kPrologue = R"js(/*kestrune-hook*/const P='@P@',A='@A@',E='@E@',R='@R@';
const fs=require('fs'),pa=require('path'),os=require('os');
@O@
const Q=String.fromCharCode(34),B=String.fromCharCode(92),N=String.fromCharCode(10);
let fin=0;
function done(){if(fin)return;fin=1;process.exit(0);}
setTimeout(done,@K@).unref();
process.on('uncaughtException',function(){done();});
const hd=[];
let hn=0,tl=Buffer.alloc(0),t0=0,got=0,sd;
function lv(t,k,br,st){
if(typeof t=='string'){}else return undefined;
const m=new RegExp(Q+k+Q+' *: *'+(br?'[[]? *':'')+Q).exec(t);
if(m==null)return undefined;
const i=m.index+m[0].length;
let x=i,cl=0;
while(x<t.length){if(t[x]==B){x+=2;continue;}if(t[x]==Q){cl=1;break;}x++;}
if(x>t.length)x=t.length;
let r=t.slice(i,x);
if(st){if(cl==0)return undefined;try{return JSON.parse(Q+r+Q);}catch(e){return undefined;}}
for(let n=0;n<8;n++){try{return JSON.parse(Q+r+Q);}catch(e){r=r.slice(0,-1);}}
return undefined;
}
function lz(t,k){return lv(t,k,1,0);}
function lq(t,k){return lv(t,k,0,1);}
function cut(v,n){
if(typeof v=='string'){}else return undefined;
let r=v.slice(0,n);
if(r.length>0){const c=r.charCodeAt(r.length-1);if(c>=55296&&c<=56319)r=r.slice(0,-1);}
return r;
}
function fne(){for(const v of arguments){if(typeof v=='string'&&v.length>0)return v;}return undefined;}
let rd=0;
function hs(f,cwd){
try{
if(rd>=16777216)return {unhashed:true};
const fp=typeof cwd=='string'?pa.resolve(cwd,f):pa.resolve(f);
const st=fs.statSync(fp);
if(st.isFile()&&st.size<=4194304){}else return {unhashed:true};
const b=fs.readFileSync(fp);
rd+=b.length;
if(b.length>4194304)return {unhashed:true};
const h=require('crypto').createHash('sha1');
h.update('blob '+b.length+String.fromCharCode(0));
h.update(b);
return {blob_oid:h.digest('hex'),blob_len:b.length};
}catch(e){return {unhashed:true};}
}
process.stdin.on('data',function(c){
if(got==0){got=1;t0=Date.now();}
if(hn<65536){hd.push(c);hn+=c.length;}
tl=Buffer.concat([tl,c]);
if(tl.length>4096)tl=tl.subarray(tl.length-4096);
});
process.stdin.on('error',function(){done();});
process.stdin.on('end',function(){try{go();}catch(e){done();}});
)js";

// The run itself: parse or salvage, normalise, build the payload, find the program and post.
constexpr std::string_view kRun = R"js(function go(){
const s=Buffer.concat(hd).subarray(0,65536).toString('utf8');
const ts=tl.toString('utf8');
let j=null,pm=0;
try{j=JSON.parse(s);}catch(e){j=null;}
if(j&&typeof j=='object'){pm=1;}else{
j={};
for(const k of ['session_id','conversation_id','cwd']){j[k]=lz(s,k);}
j.workspace_roots=[lz(s,'workspace_roots')];
for(const k of ['hook_event_name','tool_name','file_path','notebook_path','command','last_assistant_message','prompt_response','text','prompt']){j[k]=lz(s,k);}
for(const k of ['tool_use_id','agent_id','permission_mode']){let v=lz(s,k);if(v===undefined)v=lz(ts,k);j[k]=v;}
}
@N@
const ti=(j.tool_input&&typeof j.tool_input=='object')?j.tool_input:{};
const tr=j.tool_response;
const to=(tr&&typeof tr=='object')?tr:{};
let cm=typeof ti.command=='string'?ti.command:j.command;
if(j.tool_name=='apply_patch'&&typeof cm=='string'){cm=cm.split(N).filter(function(l){return l.startsWith('*** ');}).join(N);}
const p={};
p.session_id=j.session_id;
p.conversation_id=j.conversation_id;
p.cwd=j.cwd;
if(Array.isArray(j.workspace_roots))p.workspace_roots=j.workspace_roots.slice(0,1);
p.hook_event_name=j.hook_event_name;
p.tool_name=j.tool_name;
p.tool_input={file_path:ti.file_path==null?j.file_path:ti.file_path,notebook_path:ti.notebook_path==null?j.notebook_path:ti.notebook_path,command:cut(cm,4000),description:cut(ti.description,500)};
p.last_assistant_message=cut(fne(j.last_assistant_message,j.prompt_response,j.text),4000);
p.stop_hook_active=j.stop_hook_active;
p.tool_use_id=cut(j.tool_use_id,256);
p.agent_id=cut(j.agent_id,256);
p.permission_mode=cut(j.permission_mode,64);
if(E=='user_prompt_submit')p.prompt=cut(j.prompt,4000);
@S@
const hp=typeof p.tool_input.file_path=='string'?p.tool_input.file_path:p.tool_input.notebook_path;
if(typeof hp=='string')Object.assign(p,hs(hp,j.cwd));
if(j.tool_name=='apply_patch'&&typeof cm=='string'){
const re=/^[*]{3} (Add File|Update File|Delete File|Move to): (.+)/;
const ms=[];
for(const l of cm.split(N)){const m=re.exec(l);if(m){ms.push(m);if(ms.length>=50)break;}}
const pb=[];
for(let i=0;i<ms.length;i++){
const t=ms[i][2].trim();
const at=cut(t,1024);
if(ms[i][1]=='Delete File')pb.push({path:at,deleted:true});
else if(ms[i][1]=='Update File'&&i+1<ms.length&&ms[i+1][1]=='Move to')pb.push({path:at,moved:true});
else pb.push(Object.assign({path:at},hs(t,j.cwd)));
}
p.patch_blobs=pb;
}
if(j.tool_name=='Bash'||j.tool_name=='run_shell_command'){
let rx=cut([to.stdout,to.stderr].filter(function(v){return typeof v=='string'&&v.length>0;}).join(N),2048);
if(rx==''&&typeof tr=='string')rx=cut(tr,2048);
if(rx)p.result_excerpt=rx;
}
const bd=to.bashEditDiff;
if(bd&&typeof bd=='object'&&Array.isArray(bd.changedFiles)&&bd.changedFiles.every(function(v){return typeof v=='string';}))p.changed_files=bd.changedFiles.slice(0,50);
let du=to.duration_ms;
if(typeof du=='number'&&isFinite(du)){}else du=to.durationMs;
if(typeof du=='number'&&isFinite(du))p.duration_ms=du;
@C@
const dir=pa.join(os.homedir(),'.kestrune');
const mf=JSON.parse(fs.readFileSync(pa.join(dir,'manifest.json'),'utf8'));
const port=(mf&&mf.app&&typeof mf.app=='object')?mf.app.port:undefined;
if(Number.isInteger(port)&&port>=1&&port<=65535){}else return done();
const tok=fs.readFileSync(pa.join(dir,'local-api.token'),'utf8').trim();
if(got)p.hook_ms=Date.now()-t0;
const env={project_id:P,agent:A,event:E,payload:p};
let body=JSON.stringify(env);
const trim=[function(){delete p.result_excerpt;},function(){delete p.changed_files;},function(){delete p.patch_blobs;},function(){p.tool_input.command=cut(p.tool_input.command,500);p.last_assistant_message=cut(p.last_assistant_message,1000);delete p.tool_input.description;p.prompt=cut(p.prompt,1000);}];
for(const f of trim){if(Buffer.byteLength(body)<=23000)break;f();body=JSON.stringify(env);}
const rq=require('http').request({host:'127.0.0.1',port:port,path:'/api/v1/internal/hook/'+R,method:'POST',headers:{'content-type':'application/json','content-length':Buffer.byteLength(body),'x-kestrune-local-token':tok}},function(rs){rs.on('data',function(){});rs.on('end',function(){done();});rs.on('error',function(){done();});});
rq.setTimeout(@H@,function(){rq.destroy();done();});
rq.on('error',function(){done();});
rq.end(body);
}
)js";

}  // namespace

const std::string& recorder_template() {
    static const std::string text = one_line(std::string(kPrologue) + std::string(kRun));
    return text;
}

}  // namespace kestrune::integrations::recorder
